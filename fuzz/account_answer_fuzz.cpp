// Any status and body as an account-API answer, through every reader of answers: the general
// one, the player reader and the sign-in reader. None may crash, leak or trip a sanitizer, and
// every failure must be one of the kinds the client knows how to show.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/online/account_client.hpp"

namespace {

void check(const tarvex::AccountError& error) {
  if (error.kind == tarvex::AccountError::Kind::Unreachable) std::abort();  // an answer came
  if (error.text().empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  using namespace tarvex;
  account::HttpAnswer answer;
  answer.status = 100 + (data[0] | (data[1] << 8)) % 500;
  answer.too_large = (data[2] & 1) != 0;
  if (!answer.too_large) answer.body.assign(reinterpret_cast<const char*>(data) + 3, size - 3);
  const auto body = account::read(account::Outcome{answer});
  if (!body) {
    check(body.error());
    return 0;
  }
  if (answer.status < 200 || answer.status > 299) std::abort();
  if (const auto player = account::parse_player(*body); !player) check(player.error());
  if (const auto signed_in = account::parse_signed_in(*body); !signed_in) check(signed_in.error());
  return 0;
}

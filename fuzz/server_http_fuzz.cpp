// The server's request reader fed as a client would send: in pieces, possibly several requests
// on one connection; every complete request goes through the account API on a private
// in-memory database.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "server/accounts/accounts.hpp"
#include "server/net/http_reader.hpp"

namespace {

namespace base = tarvex::server::base;
namespace store = tarvex::server::store;
namespace accounts = tarvex::server::accounts;
namespace net = tarvex::server::net;

struct Service {
  std::unique_ptr<store::Store> store = *store::open_store(store::SqliteFile{":memory:"});
  base::Metrics metrics;
  accounts::GoogleKeys keys{
      "https://keys.invalid/",
      [](const std::string&) -> std::expected<accounts::GoogleKeys::Answer, std::string> {
        return std::unexpected("offline");
      }};
  accounts::Accounts accounts{*store, keys, "fuzz-project", metrics,
                              [] { return std::int64_t{1700000000}; }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Service service;
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string buffer;
  std::size_t sent = 0;
  std::optional<net::RequestReader> reader;
  reader.emplace();
  while (sent < input.size() || !buffer.empty()) {
    if (sent < input.size()) {
      const std::size_t n = std::min(piece, input.size() - sent);
      buffer.append(input.substr(sent, n));
      sent += n;
    }
    std::size_t used = 0;
    const auto state = reader->feed(buffer, used);
    buffer.erase(0, used);
    if (state == net::RequestReader::State::Failed) return 0;
    if (state == net::RequestReader::State::Done) {
      const base::HttpResponse response =
          service.accounts.handle(net::to_http_request(reader->request()));
      if (response.status < 200 || response.status > 599) __builtin_trap();
      reader.emplace();
      continue;
    }
    if (sent == input.size()) {
      reader->finish();
      return 0;
    }
  }
  return 0;
}

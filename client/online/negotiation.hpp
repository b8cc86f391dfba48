// Which protocol version a connection plays in. The client asks for the newest it speaks; a
// server that knows it says so in `welcome`, and one that does not refuses the `hello` and
// closes, dropping whatever followed it. So nothing but `hello` goes out before `welcome`, and
// that refusal is answered by connecting once more with version 4 and sending the same messages.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/protocol.hpp"

namespace tarvex::online {

// The text of a server's refusal of a version it does not speak.
inline constexpr std::string_view kUnsupportedVersion = "unsupported protocol version";

class Negotiation {
 public:
  enum class Verdict { Deliver, TryVersion4 };

  explicit Negotiation(net::Version first = net::kNewestVersion) : asked_(first) {}

  net::Version asked() const { return asked_; }
  // Known once `welcome` has come: the version to encode and decode in from then on.
  std::optional<net::Version> agreed() const { return agreed_; }
  // The version to read the server's messages in at this point of the conversation.
  net::Version reading() const { return agreed_.value_or(asked_); }

  client_message::Hello hello(std::string session) const {
    return {static_cast<std::uint32_t>(asked_), std::move(session)};
  }

  // A message the application queued: itself when it may go out now, else nothing (held).
  std::optional<ClientMessage> pass(ClientMessage message);
  // The oldest held message, once a version is agreed.
  std::optional<ClientMessage> release();
  bool holding() const { return !held_.empty(); }

  // A message from the server, in order. `welcome` settles the version (4 when it names none);
  // the refusal of version 5 before it asks for a new connection, and is not delivered.
  Verdict read(const ServerMessage& message);
  // The new connection after that refusal: version 4, the held messages kept.
  void to_version_4();

 private:
  net::Version asked_;
  std::optional<net::Version> agreed_;
  std::deque<ClientMessage> held_;
};

}  // namespace tarvex::online

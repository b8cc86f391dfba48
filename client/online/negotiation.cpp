#include "client/online/negotiation.hpp"

#include <utility>

namespace tarvex::online {

std::optional<ClientMessage> Negotiation::pass(ClientMessage message) {
  if (agreed_ && held_.empty()) return message;
  held_.push_back(std::move(message));
  return release();
}

std::optional<ClientMessage> Negotiation::release() {
  if (!agreed_ || held_.empty()) return std::nullopt;
  ClientMessage front = std::move(held_.front());
  held_.pop_front();
  return front;
}

Negotiation::Verdict Negotiation::read(const ServerMessage& message) {
  if (agreed_) return Verdict::Deliver;
  if (const auto* welcome = std::get_if<server_message::Welcome>(&message)) {
    // A server that names no version speaks only version 4; one naming a version it was not
    // asked for is held to the one asked, which is all this side reads.
    const auto named = net::known_version(welcome->version);
    agreed_ = named && *named <= asked_ ? *named : net::Version::V4;
    return Verdict::Deliver;
  }
  const auto* error = std::get_if<server_message::Error>(&message);
  if (error && error->message == kUnsupportedVersion && asked_ != net::Version::V4) {
    return Verdict::TryVersion4;
  }
  return Verdict::Deliver;
}

void Negotiation::to_version_4() {
  asked_ = net::Version::V4;
  agreed_.reset();
}

}  // namespace tarvex::online

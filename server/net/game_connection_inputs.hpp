// A game connection's inputs on their way to its player: the rate limit of its version and,
// in version 5, the order of their numbers. Part of game_connection.hpp, which includes it.
#pragma once

#include "server/net/game_connection.hpp"

namespace tarvex::server::net {

inline constexpr std::string_view kInputsOutOfOrder = "inputs out of order";

template <class Stream>
void ConnOf<Stream>::take_input(const client_message::Input& input) {
  if (version_ == tarvex::net::Version::V4) {
    apply(inputs_.offer(input.input, Clock::now()));
    return;
  }
  // Over TCP nothing is lost or reordered on the way, so a number out of turn is a client that
  // does not keep count: what it acknowledges would mean nothing. It is told and let go.
  if (input.seq != next_seq_) {
    refuse_now(kInputsOutOfOrder);
    return;
  }
  ++next_seq_;
  apply_numbered(inputs_.offer(input.input, Clock::now()), input.seq);
}

template <class Stream>
void ConnOf<Stream>::apply_numbered(const InputLimiter::Verdict& verdict, std::uint64_t seq) {
  if (verdict.dropped) server_->metrics.add("tarvex_inputs_dropped_total");
  if (!verdict.apply) return;
  server_->in_lobby([self = this->shared_from_this(),
                     message = ClientMessage(client_message::Input{*verdict.apply, seq})] {
    self->server_->receive(self->id_, message, {});
  });
}

template <class Stream>
void ConnOf<Stream>::apply(const InputLimiter::Verdict& verdict) {
  if (verdict.dropped) server_->metrics.add("tarvex_inputs_dropped_total");
  if (verdict.apply) {
    server_->in_lobby([self = this->shared_from_this(),
                       message = ClientMessage(client_message::Input{*verdict.apply})] {
      self->server_->receive(self->id_, message, {});
    });
  }
  // A replaced input was held already, so the timer is set for this very moment.
  if (!verdict.flush_at || verdict.dropped) return;
  flush_timer_.expires_at(*verdict.flush_at);
  flush_timer_.async_wait([self = this->shared_from_this()](const error_code& ec) {
    if (!ec) self->apply(self->inputs_.flush(Clock::now()));
  });
}

}  // namespace tarvex::server::net

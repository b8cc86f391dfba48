// A game connection's `hello`: the version it names, the session it carries and whether it
// asks for a held seat back. Part of game_connection.hpp, which includes it at its end.
#pragma once

#include "server/net/game_connection.hpp"

namespace tarvex::server::net {

template <class Stream>
asio::awaitable<void> ConnOf<Stream>::verify_hello(client_message::Hello hello) {
  said_hello_ = true;
  hello_timer_.cancel();
  const auto version = tarvex::net::known_version(hello.version);
  if (!version || *version > server_->newest_protocol) {
    refuse_now("unsupported protocol version");
    co_return;
  }
  version_ = *version;
  if (version_ != tarvex::net::Version::V4) inputs_ = InputLimiter(InputLimiter::Mode::Counting);
  // Only a version that has the rejoin may ask for it.
  const auto arrival = version_ != tarvex::net::Version::V4 && hello.rejoin.value_or(false)
                           ? rooms::Arrival::Rejoin
                           : rooms::Arrival::Fresh;
  std::optional<cluster::Holder> older;    // the account's connection on another node, if any
  std::optional<cluster::SeatAt> seat_at;  // a rejoin's seat in a room of another node
  auto lookup = [this, &older, &seat_at, arrival, session = std::move(hello.session)]()
      -> asio::awaitable<std::expected<std::optional<store::Account>, std::string>> {
    auto account = server_->accounts.session_account(session);
    if (account && *account && (*account)->username && server_->link) {
      auto holder = server_->link->claim_account((*account)->id, id_);
      if (!holder) co_return std::unexpected(holder.error());
      older = std::move(*holder);
      claimed_account_ = (*account)->id;
      // The directory keeps a dropped member's seat for the hold; a failed look finds none.
      if (arrival == rooms::Arrival::Rejoin) {
        if (const auto code = server_->link->locate_seat((*account)->id); code && *code) {
          const auto at = server_->link->locate_room(**code);
          if (at && *at) seat_at = cluster::SeatAt{**at, **code};
        }
      }
    }
    co_return account;
  };
  auto on_worker = asio::co_spawn(server_->workers, std::move(lookup), asio::use_awaitable);
  const auto account = co_await std::move(on_worker);
  if (!account) {
    // The database failed, not the player's session: signing in again would not help. A lost
    // database was logged once already, when it went.
    const bool lost = server_->accounts.database_lost();
    if (!lost) {
      base::log_line({{"event", "failed"}, {"connection", id_}, {"reason", account.error()}});
    }
    refuse_now(lost ? base::kDatabaseUnreachable : base::kServerFailed);
  } else if (!*account) {
    refuse_now("please sign in again");
  } else if (!(*account)->username) {
    refuse_now("pick a user name first");
  } else if (!closing_) {
    // Handed over before anything else is read, so the welcome comes first.
    server_->in_lobby([self = this->shared_from_this(), acc = **account, older, arrival, seat_at] {
      self->server_->welcome(self->id_, acc.id, *acc.username, older, self->version_, arrival,
                             seat_at);
    });
  }
}

}  // namespace tarvex::server::net

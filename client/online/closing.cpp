// Connections closed without waiting for them; see `Closing` in game_connection.hpp.
#include <chrono>
#include <thread>

#include "client/online/game_connection.hpp"

namespace tarvex::online {

Closing& Closing::operator=(Closing&& other) noexcept {
  if (this != &other) {
    finish_all();
    connections_ = std::move(other.connections_);
  }
  return *this;
}

Closing::~Closing() {
  finish_all();
}

void Closing::add(GameConnection connection) {
  connection.close_in_background();
  connections_.push_back(std::move(connection));
}

void Closing::drop_ended() {
  std::erase_if(connections_, [](const GameConnection& c) { return c.ended(); });
}

void Closing::finish_all() {
  const auto give_up = std::chrono::steady_clock::now() + kLimit;
  while (true) {
    drop_ended();
    if (connections_.empty()) return;
    if (std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (GameConnection& c : connections_) {
    c.leave_behind();
  }
  connections_.clear();
}

}  // namespace tarvex::online

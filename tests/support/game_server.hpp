// A stand-in for the deployment's server, on 127.0.0.1 only, for the application's end-to-end
// tests: ONE port serves the account API over HTTP ("/api/auth/google", "/api/me",
// "/api/me/username") and the game server over WebSocket at "/api/ws", so the client reaches both
// from one server URL exactly as it would in production. It speaks the real protocol through the
// game library's own encoders and decoders, records everything it received, and plays a short
// scripted game. Told to stall, it accepts connections, reads the requests and never answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/net.hpp"

namespace tarvex::testing {

enum class ServerMode : std::uint8_t {
  Play,        // answers the account API and plays the scripted game
  Stall,       // accepts every connection, reads its request, never answers
  SilentGame,  // answers the account API; completes the WebSocket handshake, then goes silent
               // (reads nothing, answers nothing, not even a Close)
};

// What the scripted game looks like. The local player is "ace" on Red (player id 1), the second
// player "rival" on Blue (player id 2) joins the room a moment after it was created. As a real
// server would, it refuses `start_match` with an `error` unless the sender hosts a room with a
// player on each team and no match running. Each round: `match_started`, a `room` with
// "playing" true, snapshots (the second one carrying Shot, Hit, Kill and NewWeapon), a snapshot
// with the result (Red wins), then a `room` with "playing" false.
struct GameScript {
  std::string session_token = "session-ace";  // the one session the account API accepts
  std::string user_id = "user-ace";
  std::string username = "ace";
  std::string rival = "rival";
  std::string room_code = "K7Q2ZX";
  std::string map = "hangar";
  std::chrono::milliseconds rival_joins_after{250};
  // Between `start_match` and `match_started`, so the lobby draws a few frames after asking.
  std::chrono::milliseconds start_delay{120};
  std::chrono::milliseconds snapshot_interval{33};
  // A round is decided once the client has sent this many `input` messages in it (or after
  // `round_limit`), so the match screen is known to have been played before the result.
  std::size_t inputs_before_result = 8;
  std::chrono::milliseconds round_limit{8000};
  // Between the snapshot with the result and the `room` that ends the match.
  std::chrono::milliseconds results_after{150};
};

// One HTTP request as it arrived, WebSocket upgrades included.
struct HttpRecord {
  std::string method;
  std::string target;
  std::string authorization;  // the header's value, empty when absent
  std::string body;
  bool upgrade = false;  // a WebSocket opening handshake
};

// One client message as it arrived, and on which WebSocket connection (counted from 0).
struct MessageRecord {
  int connection = 0;
  std::string text;  // the frame as received
  ClientMessage message;
};

class GameServer {
 public:
  explicit GameServer(ServerMode mode = ServerMode::Play, GameScript script = {});
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;
  // Ends every connection (stalled ones too) and joins every thread.
  ~GameServer();

  std::uint16_t port() const;
  // "http://127.0.0.1:PORT": the server URL the client derives both services from.
  std::string url() const;
  const GameScript& script() const;

  // Copies of what was received so far, in arrival order.
  std::vector<HttpRecord> requests() const;
  std::vector<MessageRecord> messages() const;
  // Received client messages whose "type" tag is `tag` ("start_match", "input", ...).
  std::size_t count(std::string_view tag) const;
  // Frames that did not decode as client messages (the client must never send one).
  std::vector<std::string> undecodable() const;
  // Rounds whose result was sent.
  int rounds_decided() const;
  // WebSocket connections whose handshake completed and whose client has since sent something
  // (so the client knows it is connected), silent ones included.
  int websockets_heard() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvex::testing

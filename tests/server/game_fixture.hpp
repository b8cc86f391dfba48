// A real tarvex-server with six signed-in accounts and headless protocol clients on one
// io_context, for the game server's tests.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/server/server_process.hpp"
#include "tests/temp_dir.hpp"
#include "tools/game_client.hpp"

namespace tarvex::testing {

namespace cm = client_message;
namespace sm = server_message;
using load::Clock;
using load::GameClient;
using Client = std::shared_ptr<GameClient>;

// The next error's text, or "(no error)".
inline std::string error_of(const Client& client) {
  const auto error = client->next_of<sm::Error>();
  return error ? error->message : "(no error)";
}
// The next room state, or an empty one.
inline RoomState room_of(const Client& client) {
  const auto room = client->next_of<sm::Room>();
  return room ? room->room : RoomState{};
}

class Game : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Ann", "Ben", "Cal", "Dee", "Eve", "Fay"}) {
      const auto token = make_session(dir.path() / "data", name);
      ASSERT_TRUE(token);
      tokens[name] = *token;
    }
    std::vector<std::string> args{"--match-seconds", seconds};
    args.insert(args.end(), options.begin(), options.end());
    server = std::make_unique<ServerProcess>(dir.path() / "data", args);
    ASSERT_TRUE(server->started());
    thread = std::thread([this] { io.run(); });
  }
  void TearDown() override {
    work.reset();
    clients.clear();
    io.stop();
    if (thread.joinable()) thread.join();
  }

  Client connect(load::ReceiveBuffer buffer = load::ReceiveBuffer::System,
                 net::Version version = net::Version::V4) {
    auto client = GameClient::connect(io, "127.0.0.1", server->port(), {},
                                      {.receive_buffer = buffer, .version = version});
    clients.push_back(client);
    return client;
  }
  // A connection past hello for the named account.
  Client player(const std::string& name, load::ReceiveBuffer buffer = load::ReceiveBuffer::System) {
    return player(name, net::Version::V4, buffer);
  }
  Client player(const std::string& name, net::Version version,
                load::ReceiveBuffer buffer = load::ReceiveBuffer::System) {
    auto client = connect(buffer, version);
    client->hello(tokens[name]);
    const auto welcome = client->next_of<sm::Welcome>();
    EXPECT_TRUE(welcome && welcome->username == name) << name;
    return client;
  }
  static bool closes(const Client& client) {
    // Reads what was queued before the close, however much that is.
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (!client->closed() && Clock::now() < deadline) {
      (void)client->next(std::chrono::milliseconds(50));
    }
    return client->closed();
  }
  std::string metrics() const { return request("GET", server->url() + "/metrics").body; }

  std::string seconds = "3";         // of a match
  std::vector<std::string> options;  // further server options
  TempDir dir;
  std::map<std::string, std::string> tokens;
  std::unique_ptr<ServerProcess> server;
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      io.get_executor()};
  std::thread thread;
  std::vector<Client> clients;
};

}  // namespace tarvex::testing

// One line per server message, short enough to write what each member is sent as a table: the
// lobby's and the cluster hub's tests read their traffic through it.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "core/content/map.hpp"
#include "core/net/protocol.hpp"

namespace tarvex::server::traffic {

inline std::string summary(const ServerMessage& message) {
  return std::visit(
      [](const auto& m) -> std::string {
        namespace sm = server_message;
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, sm::Welcome>) {
          return "welcome " + m.username;
        } else if constexpr (std::is_same_v<M, sm::Error>) {
          return "error: " + m.message;
        } else if constexpr (std::is_same_v<M, sm::Room>) {
          std::string line =
              "room " + std::to_string(m.room.team_size) + "v" + std::to_string(m.room.team_size);
          if (m.room.you_are_host) line += " host";
          if (m.room.playing) line += " playing";
          line += ":";
          for (const auto& p : m.room.players) {
            line += " " + p.name + "/" + std::string(name_of(p.team));
            if (p.host) line += "*";
          }
          return line;
        } else if constexpr (std::is_same_v<M, sm::LeftRoom>) {
          return "left_room";
        } else if constexpr (std::is_same_v<M, sm::MatchStarted>) {
          return "match_started you=" + std::to_string(m.you) + " map=" + m.map;
        } else if constexpr (std::is_same_v<M, sm::Snapshot>) {
          const auto& result = m.snapshot.result;
          if (!result) return "snapshot";
          if (const auto* won = std::get_if<match_result::Won>(&*result)) {
            return "snapshot won " + std::string(name_of(won->team));
          }
          return "snapshot draw";
        } else {
          return "unexpected message";
        }
      },
      message);
}

}  // namespace tarvex::server::traffic

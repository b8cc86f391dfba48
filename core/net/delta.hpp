// Version 5's snapshots on the wire: each one says only what changed since the snapshot the same
// connection carried before it (`delta`), with positions and facings as short whole numbers.
// The server's connection writer makes them from the room's whole snapshots; the client rebuilds
// every whole snapshot from them, in order, exactly as the writer rounded it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/protocol.hpp"

namespace tarvex::net {

// A position travels as whole 1/1024 m. A predicting client replays from these and must stay
// within 0.01 m of the server; at 1/256 m a body sliding along a wall or pushed by another
// came within a millimetre of that.
inline constexpr float kPositionSteps = 1024.0f;
// Positions further out than this many steps (16 km) are clamped; no map comes near.
inline constexpr std::int64_t kMostPositionSteps = std::int64_t{1} << 24;
// A facing travels as a whole number of 1/4096 turns (0.09 degrees): the longest thing drawn
// along one, a gun or a tracer under 100 px, moves its tip by less than a tenth of a pixel.
inline constexpr std::uint32_t kTurnSteps = 4096;

// The snapshot a version-5 member rebuilds from what it is sent: positions and facings rounded
// as above; the clock to its step (1/60 s), the respawn countdown to 1/10 s (shown in whole
// seconds, it then changes three times less often than snapshots come), reload progress to
// 1/100 and health to 1/1000.
// The match keeps its full precision and the events travel unrounded. Rounding a rounded
// snapshot changes nothing.
Snapshot wire_rounded(Snapshot snapshot);

// The `delta` message that turns `base` into `next`, both already `wire_rounded`; with no base
// it is whole (a delta on an empty snapshot, marked so). Fails only for a string that is not
// valid UTF-8.
std::expected<std::string, std::string> encode_delta(const Snapshot* base, const Snapshot& next);

// Whether `text` is a `delta` message, judged by its tag alone; anything else is for the
// ordinary reader.
bool is_delta(std::string_view text);

// The snapshot a `delta` makes of `base`, read as strictly as any message (a key given twice, a
// wrong type, a number out of range, a player or bullet the base does not have is an error).
// A delta that is not whole needs a base.
std::expected<Snapshot, std::string> apply_delta(const Snapshot* base, std::string_view text);

// One connection's incoming version-5 stream: every delta applied in order to the snapshot
// before it, so each comes out whole; other messages pass through the ordinary reader.
class DeltaReader {
 public:
  std::expected<ServerMessage, std::string> read(std::string_view text, Version version);
  // The last snapshot rebuilt, which the next delta applies to.
  const Snapshot* base() const { return base_ ? &*base_ : nullptr; }

 private:
  std::optional<Snapshot> base_;
};

// The keys of `delta` in the order they are written, and their types in the protocol
// document's words, for the test that holds the document to them.
struct DeltaKey {
  std::string_view key;
  std::string_view type;
};
inline constexpr std::array<DeltaKey, 13> kDeltaKeys{{
    {"whole", "boolean"},
    {"time_left", "real"},
    {"red_kills", "unsigned 32-bit"},
    {"blue_kills", "unsigned 32-bit"},
    {"order", "array of unsigned 32-bit"},
    {"moved", "array of whole numbers"},
    {"seqs", "array of unsigned 64-bit"},
    {"players", "array of player changes"},
    {"ended", "array of unsigned 32-bit"},
    {"nudged", "array of whole numbers"},
    {"fired", "array of whole numbers"},
    {"events", "array of MatchEvent"},
    {"result", "MatchResult or null"},
}};

namespace delta_detail {
// A facing's whole number and back; shared by the writer and the reader so both rebuild the
// same reals.
std::uint32_t turn_of(Vec2 facing);
Vec2 facing_of(std::uint32_t turn);
std::int64_t steps_of(float metres);
// Where a bullet kept from the base is expected one snapshot later: the writer sends only how
// far off it is.
std::array<std::int64_t, 2> expected_flight(std::uint32_t turn);
}  // namespace delta_detail

}  // namespace tarvex::net

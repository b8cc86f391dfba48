// Shared scenes and op matching for the renderer, HUD and menu tests.
#pragma once

#include "client/match/scene.hpp"
#include "client/platform/recording_canvas.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

namespace tarvex::testing {

using platform::Color;
using platform::DrawOp;
using platform::OpKind;
using platform::Point;
using platform::RecordingCanvas;

inline bool close(float a, float b, float eps = 1e-3f) {
  return std::abs(a - b) <= eps * std::max(1.0f, std::abs(b));
}
inline bool close(Point a, Point b) {
  return close(a.x, b.x) && close(a.y, b.y);
}
inline bool close(Color a, Color b) {
  return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b) && close(a.a, b.a);
}

// Same primitive, same place, same colour and text (the camera is not compared).
inline bool same_op(const DrawOp& a, const DrawOp& b) {
  if (a.kind != b.kind || !close(a.color, b.color) || a.text != b.text || a.size != b.size) {
    return false;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!close(a.points[i], b.points[i])) return false;
  }
  return close(a.extent, b.extent) && close(a.radius, b.radius) && close(a.thickness, b.thickness);
}

// Whether `expected`'s ops occur in `actual` as one unbroken run.
inline ::testing::AssertionResult has_run(const RecordingCanvas& actual,
                                          const std::unique_ptr<RecordingCanvas>& expected) {
  const auto& a = actual.ops();
  const auto& e = expected->ops();
  if (e.empty()) return ::testing::AssertionFailure() << "nothing expected";
  for (std::size_t i = 0; i + e.size() <= a.size(); ++i) {
    bool all = true;
    for (std::size_t j = 0; j < e.size() && all; ++j) all = same_op(a[i + j], e[j]);
    if (all) return ::testing::AssertionSuccess();
  }
  std::ostringstream out;
  out << "run of " << e.size() << " ops not drawn; first expected kind "
      << static_cast<int>(e[0].kind) << " at (" << e[0].points[0].x << ", " << e[0].points[0].y
      << ")";
  return ::testing::AssertionFailure() << out.str();
}

// What `draw` records on a fresh canvas of the same screen size.
using Recorded = std::unique_ptr<RecordingCanvas>;
inline Recorded expected_ops(const RecordingCanvas& like,
                             const std::function<void(RecordingCanvas&)>& draw) {
  auto out = std::make_unique<RecordingCanvas>(like.screen_size());
  draw(*out);
  return out;
}

inline std::vector<const DrawOp*> ops_where(const RecordingCanvas& canvas,
                                            const std::function<bool(const DrawOp&)>& pred) {
  std::vector<const DrawOp*> out;
  for (const DrawOp& op : canvas.ops()) {
    if (pred(op)) out.push_back(&op);
  }
  return out;
}

inline std::ptrdiff_t index_of(const RecordingCanvas& canvas, const DrawOp* op) {
  return op - canvas.ops().data();
}

// A 20 x 16 m floor with one wall across the middle (x from -1 to 1, z from -3 to 3), so a
// body east of it is hidden from an eye west of it.
inline std::vector<Piece> walled_pieces() {
  return {Piece{PieceKind::Wall, {0.0f, 0.0f}, {2.0f, 6.0f}, 0.0f, false},
          Piece{PieceKind::Pad, {-6.0f, 5.0f}, {2.0f, 2.0f}, 0.0f, false}};
}

inline Body body(Relation relation, Vec2 at, std::uint32_t id, std::optional<std::string> name = {},
                 float health = 1.0f) {
  Body b;
  b.name = std::move(name);
  b.position = at;
  b.id = id;
  b.health = health;
  b.relation = relation;
  b.gun = GunLook{Category::AssaultRifle, FireMode::Auto};
  return b;
}

// A practice-like scene: the local player west of the wall, no score.
inline Scene basic_scene(std::span<const Piece> pieces) {
  Scene scene;
  scene.pieces = pieces;
  scene.half_size = {10.0f, 8.0f};
  scene.eye = {-5.0f, 0.0f};
  Body me = body(Relation::Me, scene.eye, kPracticeMeId);
  scene.me = me;
  scene.weapon = "AKM";
  scene.category = Category::AssaultRifle;
  scene.mode = FireMode::Auto;
  scene.ammo = 30;
  scene.magazine = 30;
  scene.chain = {Category::Smg, Category::AssaultRifle, Category::Pistol, Category::Melee};
  scene.slot = 1;
  scene.next_weapon = NextWeapon{"P92", Category::Pistol};
  return scene;
}

inline Score online_score() {
  Score score;
  score.chain_length = 15;
  score.time_left = 125.0f;
  score.red_kills = 7;
  score.blue_kills = 4;
  score.red_best = 5;
  score.blue_best = 3;
  score.team = Team::Red;
  return score;
}

}  // namespace tarvex::testing

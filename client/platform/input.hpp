// One frame's keyboard and mouse, by meaning, and the frame clock. Plain data, so screens and
// widgets can be tested with an input made up on the spot.
#pragma once

#include "client/platform/geometry.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace tarvex::platform {

enum class Key : std::uint8_t { W, A, S, D, LeftShift, RightShift, R, Enter, Escape, Backspace };
inline constexpr std::size_t kKeyCount = 10;

enum class MouseButton : std::uint8_t { Left, Right, Middle };
inline constexpr std::size_t kMouseButtonCount = 3;

struct Input {
  std::array<bool, kKeyCount> keys_held{};
  std::array<bool, kKeyCount> keys_pressed{};  // went down during this frame
  std::array<bool, kMouseButtonCount> buttons_held{};
  std::array<bool, kMouseButtonCount> buttons_pressed{};
  Point mouse;                  // drawing-surface pixels
  std::vector<char32_t> typed;  // characters typed this frame, in order (Backspace is a key)

  bool held(Key k) const { return keys_held[static_cast<std::size_t>(k)]; }
  bool pressed(Key k) const { return keys_pressed[static_cast<std::size_t>(k)]; }
  bool held(MouseButton b) const { return buttons_held[static_cast<std::size_t>(b)]; }
  bool pressed(MouseButton b) const { return buttons_pressed[static_cast<std::size_t>(b)]; }

  void press(Key k) { keys_held[index(k)] = keys_pressed[index(k)] = true; }
  void release(Key k) { keys_held[index(k)] = false; }
  void press(MouseButton b) { buttons_held[index(b)] = buttons_pressed[index(b)] = true; }
  void release(MouseButton b) { buttons_held[index(b)] = false; }
  // A new frame: nothing pressed or typed yet; what is held stays held.
  void next_frame() {
    keys_pressed = {};
    buttons_pressed = {};
    typed.clear();
  }

 private:
  static std::size_t index(Key k) { return static_cast<std::size_t>(k); }
  static std::size_t index(MouseButton b) { return static_cast<std::size_t>(b); }
};

// Seconds since start, the last frame's duration and the frame rate over the last second.
class FrameClock {
 public:
  // `now`: seconds since start at the beginning of the new frame.
  void tick(double now);
  double time() const { return time_; }
  float frame_time() const { return frame_time_; }
  int fps() const { return fps_; }

 private:
  std::deque<double> recent_;
  double time_ = 0.0;
  float frame_time_ = 0.0f;
  int fps_ = 0;
  bool started_ = false;
};

}  // namespace tarvex::platform

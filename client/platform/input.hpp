// One frame's keyboard and mouse, by meaning, and the frame clock. Plain data, so screens and
// widgets can be tested with an input made up on the spot.
#pragma once

#include "client/platform/geometry.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace tarvex::platform {

// A key by its position on the keyboard, not by what it types: the value is SDL's scancode,
// so every key has one and a layout such as AZERTY keeps the same places. The names below are
// the positions as a US keyboard labels them; any other scancode is a key too.
// clang-format off
enum class Key : std::uint16_t {
  A = 4, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Num1 = 30, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9, Num0,
  Enter = 40, Escape = 41, Backspace = 42, Tab = 43, Space = 44,
  F1 = 58, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Right = 79, Left = 80, Down = 81, Up = 82,
  KeypadEnter = 88,
  LeftCtrl = 224, LeftShift = 225, LeftAlt = 226, LeftGui = 227,
  RightCtrl = 228, RightShift = 229, RightAlt = 230, RightGui = 231,
};
// clang-format on
inline constexpr std::size_t kKeyCount = 512;

enum class MouseButton : std::uint8_t { Left, Right, Middle, Back, Forward };
inline constexpr std::size_t kMouseButtonCount = 5;

struct Input {
  std::array<bool, kKeyCount> keys_held{};
  std::array<bool, kKeyCount> keys_pressed{};  // went down during this frame
  // The first key and mouse button that went down this frame, for binding one to an action.
  std::optional<Key> first_key_pressed;
  std::optional<MouseButton> first_button_pressed;
  std::array<bool, kMouseButtonCount> buttons_held{};
  std::array<bool, kMouseButtonCount> buttons_pressed{};
  Point mouse;                  // drawing-surface pixels
  std::vector<char32_t> typed;  // characters typed this frame, in order (Backspace is a key)

  bool held(Key k) const { return index(k) < kKeyCount && keys_held[index(k)]; }
  bool pressed(Key k) const { return index(k) < kKeyCount && keys_pressed[index(k)]; }
  bool held(MouseButton b) const { return buttons_held[static_cast<std::size_t>(b)]; }
  bool pressed(MouseButton b) const { return buttons_pressed[static_cast<std::size_t>(b)]; }

  void press(Key k) {
    if (index(k) >= kKeyCount) return;
    keys_held[index(k)] = keys_pressed[index(k)] = true;
    if (!first_key_pressed) first_key_pressed = k;
  }
  void release(Key k) {
    if (index(k) < kKeyCount) keys_held[index(k)] = false;
  }
  void press(MouseButton b) {
    buttons_held[index(b)] = buttons_pressed[index(b)] = true;
    if (!first_button_pressed) first_button_pressed = b;
  }
  void release(MouseButton b) { buttons_held[index(b)] = false; }
  // A new frame: nothing pressed or typed yet; what is held stays held.
  void next_frame() {
    keys_pressed = {};
    buttons_pressed = {};
    first_key_pressed.reset();
    first_button_pressed.reset();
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

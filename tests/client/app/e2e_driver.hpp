// Drives the real App frame by frame on a recording canvas, the way the program's frame loop
// does, against real servers: the clock advances 1/60 s per frame, and each frame's drawing is
// kept until the next frame so tests can read what the screen showed and click where a person
// would.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/app/app.hpp"
#include "client/platform/recording_canvas.hpp"
#include "client/present/renderer.hpp"
#include "core/content/content.hpp"

namespace tarvex::testing {

// What the application printed and which addresses it asked the browser to open.
struct Outside {
  std::vector<std::string> lines;
  std::vector<std::string> error_lines;
  std::vector<std::string> opened;

  Services services(std::optional<SessionStore> store,
                    std::optional<std::filesystem::path> settings = std::nullopt) {
    Services s;
    if (settings) s.locate_settings = [settings] { return settings; };
    s.open_browser = [this](const std::string& address) {
      opened.push_back(address);
      auto [verdict, receiver] = channel<bool>();
      verdict.send(true);
      return std::optional<Receiver<bool>>(std::move(receiver));
    };
    s.print_line = [this](std::string_view line) { lines.emplace_back(line); };
    s.print_error_line = [this](std::string_view line) { error_lines.emplace_back(line); };
    s.locate_store = [store = std::move(store)] { return store; };
    return s;
  }
};

inline Content builtin_content() {
  auto content = content::load(std::nullopt, "hangar");
  if (!content) std::abort();
  return std::move(*content);
}

inline Renderer make_renderer(platform::Canvas& canvas) {
  auto renderer = Renderer::create(canvas);
  if (!renderer) std::abort();
  return std::move(*renderer);
}

class AppDriver {
 public:
  using WallClock = std::chrono::steady_clock;

  // `settings`: the settings file, if the app is to keep one.
  AppDriver(LaunchOptions options, std::optional<SessionStore> store,
            std::optional<std::filesystem::path> settings = std::nullopt)
      : renderer_(make_renderer(canvas_)),
        app_(App::create(std::move(options), builtin_content(), Rng(7),
                         outside_.services(std::move(store), std::move(settings)))) {}
  AppDriver(const AppDriver&) = delete;
  AppDriver& operator=(const AppDriver&) = delete;

  App& app() { return app_; }
  platform::Input& input() { return input_; }
  const platform::RecordingCanvas& canvas() const { return canvas_; }
  const Outside& outside() const { return outside_; }
  int frames() const { return frames_; }
  // The longest single App::frame call so far.
  WallClock::duration slowest() const { return slowest_; }

  // From here on each frame's time is the wall clock's and the loop paces frames `dt` apart,
  // as the real frame loop does; until then each frame is 1/60 s after the last, however long
  // it took.
  void follow_wall_clock(float dt) {
    wall_origin_ = WallClock::now() - std::chrono::duration_cast<WallClock::duration>(
                                          std::chrono::duration<double>(now_));
    frame_time_ = dt;
  }
  float frame_time() const { return frame_time_; }
  // The time the last frame was given.
  double now() const { return now_; }

  // One displayed frame; what was pressed or typed for it is used up afterwards.
  void frame() {
    canvas_.reset_ops();
    const auto began = WallClock::now();
    if (wall_origin_) now_ = std::chrono::duration<double>(began - *wall_origin_).count();
    app_.frame(renderer_, Frame{canvas_, input_, now_, frame_time_});
    slowest_ = std::max(slowest_, WallClock::now() - began);
    if (!wall_origin_) now_ += static_cast<double>(frame_time_);
    ++frames_;
    for (const platform::DrawOp* op : canvas_.of_kind(platform::OpKind::Text))
      seen_.insert(op->text);
    input_.next_frame();
  }

  // Frames until `done` holds after one (checked after every frame), or false once `limit` of
  // wall time has passed. Frames are paced a little so the servers' threads get the CPU.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = WallClock::now() + limit;
    for (;;) {
      frame();
      if (done()) return true;
      if (WallClock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  }

  // Whether the last frame drew exactly this text.
  bool shows(std::string_view text) const { return canvas_.find_text(text) != nullptr; }
  // Whether any frame since the last `forget_seen` drew exactly this text.
  bool saw(const std::string& text) const { return seen_.contains(text); }
  bool saw_if(const std::function<bool(const std::string&)>& match) const {
    return std::any_of(seen_.begin(), seen_.end(), match);
  }
  void forget_seen() { seen_.clear(); }

  // A person's click on the menu button labelled `label` in the last frame: the pointer goes to
  // the middle of the button and the left button goes down for one frame, and one more frame
  // shows what the click led to. False when the last frame drew no such button.
  bool click(std::string_view label) {
    const platform::DrawOp* text = canvas_.find_text(label);
    if (!text) return false;
    // Buttons are 64 px high with their label's baseline 41 px below the top edge.
    const float top = text->points[0].y - 41.0f;
    input_.mouse = {static_cast<float>(canvas_.screen_size().width) * 0.5f, top + 32.0f};
    input_.press(platform::MouseButton::Left);
    frame();
    input_.release(platform::MouseButton::Left);
    frame();
    return true;
  }

  // A click where a person would point, held for one frame, and the frame after it.
  void click_at(platform::Point p) {
    input_.mouse = p;
    input_.press(platform::MouseButton::Left);
    frame();
    input_.release(platform::MouseButton::Left);
    frame();
  }

  // A key pressed for one frame, and the frame after it.
  void press(platform::Key key) {
    input_.press(key);
    frame();
    input_.release(key);
    frame();
  }

  void type(std::u32string_view text) {
    input_.typed.assign(text.begin(), text.end());
    frame();
  }

 private:
  static constexpr float kFrame = 1.0f / 60.0f;

  Outside outside_;
  platform::RecordingCanvas canvas_{platform::Size{1280, 800}};
  Renderer renderer_;
  platform::Input input_;
  App app_;
  double now_ = 0.0;
  float frame_time_ = kFrame;
  std::optional<WallClock::time_point> wall_origin_;
  int frames_ = 0;
  WallClock::duration slowest_{};
  std::set<std::string, std::less<>> seen_;
};

}  // namespace tarvex::testing

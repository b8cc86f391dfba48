#include "client/platform/audio_device.hpp"

#include <SDL.h>
#include <fmt/format.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tarvex::platform {

namespace {

void feed(void* userdata, Uint8* stream, int length) {
  auto* mixer = static_cast<Mixer*>(userdata);
  mixer->render(
      {reinterpret_cast<float*>(stream), static_cast<std::size_t>(length) / sizeof(float)});
}

}  // namespace

struct AudioDevice::Impl {
  Mixer* mixer = nullptr;
  AudioState state = AudioState::Silent;
  bool subsystem = false;  // SDL's audio is started, so a device may come later
  SDL_AudioDeviceID device = 0;
  // The default output when the device was opened, where the system tells it: an output
  // plugged in that does not become the default leaves the sounds playing uncut.
  std::optional<std::string> opened_default;

  ~Impl() {
    close();
    if (subsystem) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void close() {
    // Returns only once the callback has finished, so the mixer is the frame loop's again.
    if (device != 0) SDL_CloseAudioDevice(device);
    device = 0;
  }

  static std::optional<std::string> default_output() {
#if SDL_VERSION_ATLEAST(2, 24, 0)
    char* name = nullptr;
    SDL_AudioSpec preferred{};  // filled in by SDL, unused: only the name matters here
    if (SDL_GetDefaultAudioInfo(&name, &preferred, 0) != 0 || name == nullptr) {
      return std::nullopt;
    }
    std::string out(name);
    SDL_free(name);
    return out;
#else
    return std::nullopt;
#endif
  }

  // Whether an output that was added may have become the default.
  bool default_may_have_moved() const {
    if (state != AudioState::Playing || !opened_default) return true;
    return default_output() != opened_default;
  }

  void silent(std::string_view why) {
    state = AudioState::Silent;
    fmt::print(stderr, "no sound: {}\n", why);
  }

  // Whether a failure is worth a line: once when sound first goes, not again on every event.
  enum class Report : unsigned char { Say, Quiet };

  void open_default(Report report, std::string_view what) {
    close();
    state = AudioState::Silent;
    SDL_AudioSpec want{};
    want.freq = kMixRate;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(kMixChannels);
    want.samples = kDeviceBufferFrames;
    want.callback = feed;
    want.userdata = mixer;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the card takes, so the mixer always renders
    // 48 kHz stereo floats in buffers of the size asked for.
    device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
      if (report == Report::Say) silent(fmt::format("{}: {}", what, SDL_GetError()));
      return;
    }
    state = AudioState::Playing;
    opened_default = default_output();
    // Opened paused: nothing renders yet, so the sounds asked for while there was no device
    // can be dropped here instead of starting together in the first buffer.
    mixer->discard();
    SDL_PauseAudioDevice(device, 0);
  }
};

AudioDevice::AudioDevice(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioDevice::AudioDevice(AudioDevice&&) noexcept = default;
AudioDevice& AudioDevice::operator=(AudioDevice&&) noexcept = default;
AudioDevice::~AudioDevice() = default;

AudioDevice AudioDevice::open(Mixer& mixer, Mute mute) {
  auto impl = std::make_unique<Impl>();
  impl->mixer = &mixer;
  if (mute == Mute::Yes) {
    impl->state = AudioState::Muted;
    return AudioDevice(std::move(impl));
  }
  // Audio starts on its own, apart from the window's video, so either can fail alone.
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    impl->silent(fmt::format("cannot start SDL audio: {}", SDL_GetError()));
    return AudioDevice(std::move(impl));
  }
  impl->subsystem = true;
  // Starting, SDL announces every output it finds as added: not a change to follow.
  SDL_FlushEvent(SDL_AUDIODEVICEADDED);
  // SDL's dummy driver opens and swallows everything: as good as no device, and said so.
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver != nullptr && std::string_view(driver) == "dummy") {
    impl->silent("SDL's audio driver is \"dummy\"");
    return AudioDevice(std::move(impl));
  }
  impl->open_default(Impl::Report::Say, "cannot open the audio device");
  return AudioDevice(std::move(impl));
}

void AudioDevice::follow(std::span<const AudioDeviceChange> changes) {
  Impl& s = *impl_;
  if (!s.subsystem || s.state == AudioState::Muted) return;
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver != nullptr && std::string_view(driver) == "dummy") return;
  bool reopen = false;
  bool added = false;
  for (const AudioDeviceChange& change : changes) {
    // Of the removals only our own device's matters.
    if (s.device != 0 && change.which == s.device &&
        change.kind == AudioDeviceChange::Kind::Removed) {
      reopen = true;
    }
    added = added || change.kind == AudioDeviceChange::Kind::Added;
  }
  // A new output may be the new default (headphones plugged in), so it is taken up then.
  if (added && !reopen) reopen = s.default_may_have_moved();
  if (!reopen) return;
  s.open_default(s.state == AudioState::Playing ? Impl::Report::Say : Impl::Report::Quiet,
                 "the audio device went away");
}

AudioState AudioDevice::state() const {
  return impl_->state;
}

}  // namespace tarvex::platform

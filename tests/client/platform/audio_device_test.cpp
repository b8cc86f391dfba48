// The audio device on SDL's real drivers: the disk driver writes what the mixer renders to a
// file, and drivers that give no sound leave the game silent without failing.
#include "client/platform/audio_device.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace tarvex::platform {
namespace {

namespace fs = std::filesystem;

SoundBank tone() {
  std::vector<float> samples(kMixRate);  // a second: longer than any wait below
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.05f);
  }
  return {samples};
}

std::vector<float> samples_in(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

float peak(const std::vector<float>& samples) {
  float p = 0.0f;
  for (float x : samples) p = std::max(p, std::fabs(x));
  return p;
}

class DiskAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = fs::temp_directory_path() /
            ("tarvex-audio-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".raw");
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SDL_AUDIODRIVER");
    ::unsetenv("SDL_DISKAUDIOFILE");
    fs::remove(file_);
  }
  // Lets the driver's thread write a few buffers.
  static void wait() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }

  fs::path file_;
};

TEST_F(DiskAudio, APlayedSoundIsWrittenToTheDriversFile) {
  Mixer mixer(tone());
  {
    AudioDevice device = AudioDevice::open(mixer, Mute::No);
    ASSERT_EQ(device.state(), AudioState::Playing);
    mixer.play({0, 1.0f});
    wait();
  }
  EXPECT_GT(peak(samples_in(file_)), 0.1f);
}

// A new default device: the output is opened again and the same mixer feeds it.
TEST_F(DiskAudio, FollowsANewDeviceWithTheSameMixer) {
  Mixer mixer(tone());
  {
    AudioDevice device = AudioDevice::open(mixer, Mute::No);
    ASSERT_EQ(device.state(), AudioState::Playing);
    wait();
    const AudioDeviceChange added[] = {{AudioDeviceChange::Kind::Added, 0}};
    device.follow(added);
    EXPECT_EQ(device.state(), AudioState::Playing);
    mixer.play({0, 1.0f});
    wait();
  }
  // The driver starts its file afresh on opening, so what is there came after the change.
  EXPECT_GT(peak(samples_in(file_)), 0.1f);
}

TEST(AudioDevice, PlaysSilentlyWhereNoSoundCanBeHad) {
  const struct {
    const char* name;
    const char* driver;
    Mute mute;
    AudioState state;
    int lines;  // on standard error
  } cases[] = {
      {"a driver that does not exist", "tarvex-no-such-driver", Mute::No, AudioState::Silent, 1},
      {"SDL's dummy driver", "dummy", Mute::No, AudioState::Silent, 1},
      {"muted", "tarvex-no-such-driver", Mute::Yes, AudioState::Muted, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::setenv("SDL_AUDIODRIVER", c.driver, 1);
    Mixer mixer(tone());
    ::testing::internal::CaptureStderr();
    {
      AudioDevice device = AudioDevice::open(mixer, c.mute);
      EXPECT_EQ(device.state(), c.state);
      mixer.play({0, 1.0f});
      const AudioDeviceChange changes[] = {{AudioDeviceChange::Kind::Added, 0},
                                           {AudioDeviceChange::Kind::Removed, 1}};
      device.follow(changes);
      EXPECT_EQ(device.state(), c.state);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.lines) << said;
    ::unsetenv("SDL_AUDIODRIVER");
  }
}

}  // namespace
}  // namespace tarvex::platform

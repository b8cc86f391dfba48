#include "client/match/heard.hpp"

#include <algorithm>
#include <cmath>

#include "core/rules/sight.hpp"

namespace tarvex::heard {
namespace {

// The last part of the reach fades to nothing, so a sound crossing the view's edge does not
// cut off.
constexpr float kEdgeFade = 0.2f;
// Half the reach to one side is already fully to that side: most of the view is heard apart.
constexpr float kPanWidth = 0.5f;

}  // namespace

std::optional<Heard> place(const Sound& sound, const Listener& listener) {
  Heard h{sound.sound, sound.level * kMasterLevel, 0.0f, 0.0f, 1.0f};
  if (!sound.at) return h;
  const Vec2 offset = *sound.at - listener.eye;
  const float distance = length(offset);
  if (!(distance < listener.reach)) return std::nullopt;
  const float edge =
      std::clamp((listener.reach - distance) / (kEdgeFade * listener.reach), 0.0f, 1.0f);
  h.gain *= edge / (1.0f + distance / kHalfLevelDistance);
  h.pan = std::clamp(offset.x / (kPanWidth * listener.reach), -1.0f, 1.0f);
  if (!sight::can_see(listener.pieces, listener.eye, *sound.at)) {
    h.muffle = kWallMuffle;
    h.gain *= kWallLevel;
  }
  return h;
}

void of(std::span<const Cue> cues, std::vector<Sound>& out) {
  for (const Cue& c : cues) {
    if (const auto* shot = std::get_if<cue::Shot>(&c)) {
      out.push_back({sounds::shot(shot->category), shot->muzzle});
    } else if (const auto* swing = std::get_if<cue::Swing>(&c)) {
      out.push_back({sounds::shot(Category::Melee), swing->origin});
    } else if (const auto* impact = std::get_if<cue::Impact>(&c)) {
      out.push_back({GameSound::BulletImpact, impact->at});
    } else if (const auto* hit = std::get_if<cue::Hit>(&c)) {
      // Others' hits on others are told by the shot itself and the blood.
      if (hit->by_me) out.push_back({GameSound::HitDealt, std::nullopt});
      if (hit->on_me) out.push_back({GameSound::HitTaken, std::nullopt});
    } else if (const auto* kill = std::get_if<cue::Kill>(&c)) {
      if (kill->by_me) out.push_back({GameSound::Kill, std::nullopt});
    }
  }
}

std::optional<Sound> step(Stride& stride, Vec2 from, Vec2 to, float dt) {
  const float moved = length(to - from);
  // Two snapshots handled in one frame: the way is walked, its pace judged with the next step
  // that has a time.
  if (dt == 0.0f && moved <= 2.0f * kStepLength) {
    stride.walked += moved;
    return std::nullopt;
  }
  // A jump (a respawn, a first snapshot) is no walk.
  if (!(dt > 0.0f) || moved > 2.0f * kStepLength) {
    stride.walked = 0.0f;
    return std::nullopt;
  }
  stride.walked += moved;
  if (stride.walked < kStepLength) return std::nullopt;
  stride.walked -= kStepLength;
  const bool sprint = moved / dt > kSprintSpeed;
  return Sound{sprint ? GameSound::StepSprint : GameSound::StepWalk, to, sprint ? 1.0f : 0.6f};
}

void trigger(const Gun& gun, const InputState& input, std::vector<Sound>& out) {
  if (input.fire_pressed && gun.alive && gun.ammo == 0 && gun.mode != FireMode::Melee) {
    out.push_back({GameSound::EmptyTrigger, std::nullopt});
  }
}

void reload(const Gun& before, const Gun& after, std::vector<Sound>& out) {
  if (after.reloading && !before.reloading) {
    out.push_back({GameSound::ReloadStart, std::nullopt});
  } else if (before.reloading && !after.reloading && after.slot == before.slot && after.alive) {
    out.push_back({GameSound::ReloadEnd, std::nullopt});
  }
}

}  // namespace tarvex::heard

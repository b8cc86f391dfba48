#include "client/match/predicted_shot.hpp"

#include "core/versus/moving.hpp"

namespace tarvex::prediction {

std::optional<firing::Shooter> gun_at(const PlayerState& me, const WeaponDef& gun,
                                      const std::optional<firing::Shooter>& recorded) {
  if (!me.alive) return std::nullopt;
  const bool same = recorded && recorded->gun.name == gun.name;
  firing::Shooter s;
  s.gun = gun;
  s.ammo = me.ammo;
  s.cooldown = same ? recorded->cooldown : 0.0f;
  if (me.reload_progress) {
    s.reload_left = same && recorded->reload_left ? *recorded->reload_left
                                                  : (1.0f - *me.reload_progress) * gun.reload;
  }
  if (me.swapping) {
    s.swap_left = same && recorded->swap_left > 0.0f ? recorded->swap_left : firing::kDrawTime;
  }
  return s;
}

std::vector<Fired> fire_through(firing::Shooter gun, std::span<const StepInput> inputs) {
  std::vector<Fired> out;
  out.reserve(inputs.size());
  for (const StepInput& step : inputs) {
    InputState in = step.input;
    in.fire_held = in.fire_held || in.fire_pressed;
    const std::uint32_t shots = firing::pull_trigger(gun, in, versus::kStepTime);
    out.push_back({step.seq, shots, gun});
  }
  return out;
}

}  // namespace tarvex::prediction

// The renderer as the picture tests and benchmarks reach it, beyond what the game uses: the modes
// that do not ship (the reference blur, no shadow, either tiling or backdrop whatever the
// rasteriser), the shadow step on its own, and what the renderer holds and what its last frame's
// blur covered. The game never includes this.
#pragma once

#include "client/present/renderer.hpp"

namespace tarvex {

struct RendererProbe {
  using ShadowBlur = Renderer::ShadowBlur;
  using ShadowTiling = Renderer::ShadowTiling;
  using Backdrop = Renderer::Backdrop;
  using ShadowWork = Renderer::ShadowWork;

  // As `Renderer::create`, in the modes asked for.
  static std::expected<Renderer, std::string> create(
      platform::Canvas& canvas, ShadowBlur blur, ShadowTiling tiling = ShadowTiling::ByRasteriser,
      Backdrop backdrop = Backdrop::ByRasteriser) {
    return Renderer::create(canvas, blur, tiling, backdrop);
  }

  // The shadow step of a frame alone: the mask, the blur and the overlay on the window; leaves
  // the view camera and the default material set.
  static void draw_shadow(Renderer& r, const Scene& scene, const platform::Camera2D& view) {
    r.draw_shadow(scene, view);
  }

  static const TrailMap& trails(const Renderer& r) { return r.trails_; }
  // The mask, drawn at half the window's size.
  static platform::RenderTargetId shadow_target(const Renderer& r) { return r.target_.id(); }
  // The separable blur's intermediate target; none with the reference blur.
  static std::optional<platform::RenderTargetId> across_target(const Renderer& r) {
    if (!r.across_target_) return std::nullopt;
    return r.across_target_->id();
  }
  // The material that lays the shadow over the window.
  static platform::MaterialId shadow_material(const Renderer& r) { return r.materials_.down; }
  // The separable blur's across pass and plain shadow colour; none with the reference blur.
  static std::optional<platform::MaterialId> across_material(const Renderer& r) {
    return r.materials_.across;
  }
  static std::optional<platform::MaterialId> flat_material(const Renderer& r) {
    return r.materials_.flat;
  }
  static platform::MaterialId plain_material(const Renderer& r) { return r.materials_.plain; }
  static platform::MaterialId dark_floor_material(const Renderer& r) {
    return r.materials_.dark_floor;
  }
  // Whether the separable blur goes by tiles (false with the reference blur).
  static bool blurs_by_tiles(const Renderer& r) { return r.tiled_; }
  // How the last frame's mask divided into lit, dark and edge tiles (by tiles only).
  static const render::ShadowTiles& shadow_tiles(const Renderer& r) { return r.tiles_; }
  static const ShadowWork& shadow_work(const Renderer& r) { return r.work_; }
};

using ShadowBlur = RendererProbe::ShadowBlur;
using ShadowTiling = RendererProbe::ShadowTiling;
using Backdrop = RendererProbe::Backdrop;
using ShadowWork = RendererProbe::ShadowWork;

}  // namespace tarvex

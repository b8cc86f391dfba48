// The world renderer: draws one match frame from a Scene (floor, pieces, bodies, bullets,
// effects, a soft line-of-sight shadow, labels) and hands over to the HUD. It owns the little
// state that lives across frames: the shadow material and target, the trailing health bars and
// the HUD's weapon-swap animation.
#pragma once

#include "client/match/effects.hpp"
#include "client/match/scene.hpp"
#include "client/platform/camera.hpp"
#include "client/platform/canvas.hpp"
#include "client/present/hud.hpp"
#include "client/present/shadow_tiles.hpp"
#include "core/content/map.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvex {

// A body's white "just lost" bar: waits after a loss, then falls to the current health.
struct Trail {
  float shown = 0.0f;  // the level the white bar shows
  float last = 0.0f;   // health seen last frame
  float delay = 0.0f;  // seconds until the bar starts to fall
};

using TrailMap = std::unordered_map<std::uint32_t, Trail>;

// What the game ships, chosen by `create` from the canvas's rasteriser: the separable shadow blur
// (7 taps across into an intermediate target, 7 down while compositing), over the whole window
// with filtered reads and a cleared backdrop on a GPU, and on a software rasteriser by tiles along
// the shadow's edges, reading texel by texel, with the backdrop laid around the floor. Everything
// else the renderer can do exists only for the picture tests and benchmarks, which reach it through
// `RendererProbe` (renderer_probe.hpp): the 49-tap reference blur it is checked against, no shadow
// at all, either tiling or backdrop on either rasteriser, the shadow step on its own, and the
// accounting of what the last frame's blur covered.
class Renderer {
 public:
  // Builds the shadow materials and a shadow target of half the window's size, in the modes that
  // ship for the canvas. The canvas must outlive the renderer. Fails with "shadow shader: " and
  // the driver's log.
  static std::expected<Renderer, std::string> create(platform::Canvas& canvas);

  Renderer(Renderer&&) noexcept = default;
  Renderer& operator=(Renderer&&) noexcept = default;

  // One whole match frame, world then HUD (not on a moved-from renderer). `view` is the follow
  // camera, `crosshair` the pointer in floor metres. Leaves the screen camera and the default
  // material set.
  void draw(const Scene& scene, const Effects& effects, const platform::Camera2D& view,
            platform::Point crosshair, const DrawFrame& frame);

 private:
  friend struct RendererProbe;

  // How the line-of-sight shadow's mask is blurred. Only `Separable` ships. `Reference` takes all
  // 7 x 7 taps in one pass (49 reads a window pixel against 14), as first designed; at medium
  // precision (ES GPUs) it strays by several colour levels itself, and `ReferenceAtFullPrecision`
  // is the picture it means, which the separable form matches within a level. `None` draws no
  // shadow at all: benchmarks price the shadow against it.
  enum class ShadowBlur : std::uint8_t { Separable, Reference, ReferenceAtFullPrecision, None };
  // Where the separable blur is worked out. `Tiles` blurs only the tiles along a shadow's edge and
  // lays the rest flat or leaves it, which saves a software rasteriser most of the blur's area at
  // the price of classifying the tiles on the CPU every frame; `WholeWindow` blurs everything,
  // which a GPU does in a fraction of that time. `ByRasteriser`, what ships, takes tiles on a
  // software rasteriser only (a batching canvas knows which it draws with; any other canvas blurs
  // the whole window). By tiles the blur also reads its targets texel by texel, as a software
  // rasteriser reads them fastest.
  enum class ShadowTiling : std::uint8_t { ByRasteriser, Tiles, WholeWindow };
  // How a match frame first covers the window. `Clear` clears it to the backdrop colour and draws
  // the floor over that; `AroundFloor` lays the backdrop colour only where the floor's rectangle
  // will not be, which spares a software rasteriser writing every sample of most of the window
  // twice (a GPU clears for next to nothing, and a tiling one would rather not keep the last frame
  // at all). The picture is the same. `ByRasteriser`, what ships, lays around the floor on a
  // software rasteriser only.
  enum class Backdrop : std::uint8_t { ByRasteriser, Clear, AroundFloor };
  // What the last frame's shadow blur covered, in pixels of its destinations.
  struct ShadowWork {
    double across = 0.0;     // intermediate texels written by the across pass (7 taps each)
    double down = 0.0;       // window pixels blurred by the down pass
    double flat = 0.0;       // window pixels laid over in the flat shadow colour (no taps)
    double down_taps = 7.0;  // reads a blurred window pixel takes: 49 with the reference blur
    double bare = 0.0;       // of the flat ones, pixels over one colour alone, written unblended
    double tap_reads = 1.0;  // reads a tap takes: 2 where the shader weighs two texels itself
    double texture_reads() const { return tap_reads * (7.0 * across + down_taps * down); }
  };
  // The materials: the shadow's (the reference blur has only `down`) and the world's shapes'.
  struct Materials {
    platform::MaterialId down;                   // lays the shadow over the window
    std::optional<platform::MaterialId> across;  // the separable blur's across pass
    std::optional<platform::MaterialId> flat;    // its plain shadow colour, for dark tiles
    std::optional<platform::MaterialId> mask;    // its mask fill (the reference: the default's)
    // The world's shapes: the default material's picture without its texture read.
    platform::MaterialId plain;
    // The same written without blending, for the opaque floor: no read of what lies beneath.
    platform::MaterialId opaque;
    // The same again for the dark tiles over nothing but floor (or nothing but the clear colour
    // off it), written in the colour the shadow gives it instead of blended over it (separable
    // blur by tiles only).
    platform::MaterialId dark_floor;
    platform::MaterialId glow;
  };
  // What the window holds under the shadow when it is laid: the frame's world, or nothing drawn
  // yet (the shadow step timed alone).
  enum class Beneath : std::uint8_t { World, Nothing };
  // What a tile's window pixels hold when the shadow is laid: floor alone, the clear colour alone
  // (off the floor), or anything else.
  enum class Under : std::uint8_t { Floor, Clear, Mixed };
  // How the separable blur reads its targets: through their linear filtering, or texel by texel
  // with the filtering off and the shader weighing the texels.
  enum class Reads : std::uint8_t { Filtered, ByTexel };
  // Tiles are chosen for a software rasteriser, which also reads single texels the faster.
  static Reads reads_for(bool tiled) { return tiled ? Reads::ByTexel : Reads::Filtered; }
  Reads reads() const { return reads_for(tiled_); }
  static platform::Filter filter_for(Reads reads) {
    return reads == Reads::ByTexel ? platform::Filter::Nearest : platform::Filter::Linear;
  }
  static std::expected<Renderer, std::string> create(platform::Canvas& canvas, ShadowBlur blur,
                                                     ShadowTiling tiling, Backdrop backdrop);
  Renderer(platform::Canvas& canvas, ShadowBlur kind, bool tiled, Materials materials,
           platform::OwnedRenderTarget target);
  // The shadow step of `draw` alone: the mask, the blur and the overlay on the window; leaves the
  // view camera and the default material set.
  void draw_shadow(const Scene& scene, const platform::Camera2D& view);
  // The separable blur over the whole mask, from the mask to the window.
  void blur_whole(platform::Size mask);
  // The separable blur over the tiles that need it, from the mask to the window, in its passes
  // below (shadow_by_tiles.cpp).
  void blur_by_tiles(platform::Size mask);
  // Across, into every intermediate texel the edge tiles' down pass reads.
  void blur_across_tiles(platform::Size mask);
  // The edge tiles' part of the overlay: the down pass over them, drawn later by `lay_shadow`.
  void queue_edge_tiles(platform::Size mask);
  // Whether a tile is dark and over nothing but the clear colour.
  bool dark_over_clear(int column, int row) const;
  // What the window is cleared to off the floor: the clear colour, or its shadowed colour with
  // the clear colour laid back where that writes fewer pixels. `dark_clear`: the dark tiles over
  // the clear colour alone.
  enum class OffFloor : std::uint8_t { Clear, Dark };
  OffFloor choose_backdrop(platform::Size mask, std::span<const render::TileBlock> dark_clear);
  // The dark tiles' part of the overlay: the flat shadow where they hold anything but one colour,
  // else that colour's shadowed one written outright (or left to a dark backdrop).
  void queue_dark_tiles(platform::Size mask, std::span<const render::TileBlock> dark_clear,
                        OffFloor off_floor);
  // The shadow step in two halves: first everything drawn off the window (the mask, the across
  // pass), then the overlay on the window. A frame does the first before it draws on the window
  // at all, so a software rasteriser renders the window's layers in one go instead of stopping
  // midway for the targets and starting again.
  void prepare_shadow(const Scene& scene, std::span<const Particle> particles,
                      const platform::Camera2D& view, Beneath beneath);
  // Finds what lies under each tile when the shadow is laid.
  void survey_tiles(const Scene& scene, std::span<const Particle> particles,
                    const platform::Camera2D& into_mask, Beneath beneath);
  void lay_shadow();
  // Where a blur pass's taps lie, for its material.
  enum class Axis : std::uint8_t { Across, Down };
  void set_taps(platform::MaterialId material, Axis axis);
  // Lays the backdrop colour on the window around the floor, whose rectangle covers the rest.
  // False, with nothing drawn, where the window's corners have no place in the world.
  bool lay_backdrop_around(platform::Rect floor, const platform::Camera2D& view);
  void draw_labels(const Scene& scene, const Effects& effects, const platform::Camera2D& view);

  platform::Canvas* canvas_ = nullptr;
  Materials materials_;
  ShadowBlur blur_ = ShadowBlur::Separable;
  bool tiled_ = false;
  Backdrop laying_ = Backdrop::Clear;  // Clear or AroundFloor
  platform::UniformValue glow_taps_;   // where the window's samples lie, for the damage glow
  // Before the mask's target, so that the renderer gives the mask's target back first. None with
  // the reference blur.
  std::optional<platform::OwnedRenderTarget> across_target_;
  platform::OwnedRenderTarget target_;  // the mask, drawn at half the window's size
  TrailMap trails_;
  GunSwap swap_;
  std::vector<const Body*> visible_;          // this frame's visible enemies, kept for its storage
  std::vector<render::MaskQuad> mask_quads_;  // this frame's shadow quads in mask texels
  // How this frame's mask divided into lit, dark and edge tiles (separable blur by tiles).
  render::ShadowTiles tiles_;
  platform::Size mask_size_;  // this frame's mask, in texels
  // The overlay this frame: parts of the blurred target (source, window rectangle), and window
  // rectangles in the flat shadow colour.
  std::vector<std::pair<platform::Rect, platform::Rect>> down_parts_;
  std::vector<platform::Rect> flat_parts_;
  // Flat parts over one colour alone, with the colour the shadow turns it into.
  std::vector<std::pair<platform::Rect, platform::Color>> written_parts_;
  std::vector<Under> under_;   // per tile
  std::vector<Under> ground_;  // per tile, as the floor alone leaves it
  // What the window is cleared to: the shadowed clear colour where most of what lies off the floor
  // is in full shadow, with the clear colour itself laid back where it is not.
  platform::Color backdrop_;
  std::vector<platform::Rect> light_parts_;
  ShadowWork work_;
};

namespace render {

// Where a pixel's samples lie from its centre along either axis, for the glow's Taps: the
// standard two- and four-sample patterns, the centre itself without samples (and the four-sample
// places for more than four).
platform::UniformValue sample_taps(int samples);
// The blur's taps lie this many mask texels apart, 3 to each side of the centre.
inline constexpr float kTapSpacing = 1.6f;
// How far from a point, in mask texels, its blurred value depends on the mask: the outermost tap,
// the texel beyond it that linear filtering reads, and half a texel for the rasteriser's rounding
// (which decides a texel centre within a small fraction of a texel of the exact edge).
inline constexpr float kBlurReach = 3.0f * kTapSpacing + 1.5f;
// Side of the tiles that are blurred, laid flat or skipped together, in mask texels.
inline constexpr int kShadowTile = 4;
inline constexpr platform::Color kWorldClear = platform::palette::menu_background;
inline constexpr platform::Color kFloor{0.17f, 0.27f, 0.43f, 1.0f};
inline constexpr platform::Color kGloom{0.02f, 0.025f, 0.035f, 0.93f};
// A colour under the flat shadow: the shadow colour blended over it at the shadow's opacity.
constexpr platform::Color in_shadow(platform::Color c) {
  return {c.r + (kGloom.r - c.r) * kGloom.a, c.g + (kGloom.g - c.g) * kGloom.a,
          c.b + (kGloom.b - c.b) * kGloom.a, 1.0f};
}
inline constexpr platform::Color kDarkFloor = in_shadow(kFloor);
inline constexpr platform::Color kDarkClear = in_shadow(kWorldClear);

platform::Color piece_color(PieceKind kind);
platform::Color body_color(Relation relation);
// The barrel length of a held gun, metres.
float barrel_length(Category category);

// One piece, filled and outlined, in world space.
void draw_piece(platform::Canvas& canvas, const Piece& piece);
// A body with its shove, outline, health bar (with the trail level, when given) and weapon.
void draw_body(platform::Canvas& canvas, const Body& body, const Effects& effects,
               std::optional<float> trail);

// Trail bookkeeping for one frame of `dt` seconds over the scene's other bodies.
void update_trails(TrailMap& trails, std::span<const Body> bodies, float dt);
// Segments of the reload ring for a progress in 0..1: ceil(24 x progress), within 0..24.
int reload_segments(float progress);
// The shadow target's size for a window: half of it, whole pixels, at least 1 x 1.
platform::Size shadow_size(platform::Size window);
// The separable blur's intermediate target: as wide as the window, as tall as the mask, so the
// across pass lands on every window column and the down pass on the mask's own rows.
platform::Size across_size(platform::Size window);

// World-space effect layers, in the order the renderer draws them.
void draw_bullets(platform::Canvas& canvas, std::span<const SceneBullet> bullets);
void draw_particles(platform::Canvas& canvas, std::span<const Particle> particles);
void draw_swings(platform::Canvas& canvas, std::span<const SwingArc> swings);
void draw_reload_ring(platform::Canvas& canvas, Vec2 centre, float progress);
void draw_flashes(platform::Canvas& canvas, std::span<const Flash> flashes);
void draw_crosshair(platform::Canvas& canvas, platform::Point c, const Effects& effects);

// Screen-space: the damage numbers and the damage-direction glow.
void draw_damage_numbers(platform::Canvas& canvas, const platform::Camera2D& view,
                         std::span<const DamageNumber> numbers);
// With `glow`, a material made of the glow's shaders whose Taps are set.
void draw_indicator(platform::Canvas& canvas, const Indicator& indicator,
                    platform::MaterialId glow);

}  // namespace render
}  // namespace tarvex

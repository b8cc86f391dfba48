// What the batching canvas needs from a GPU: a narrow seam, so the CPU side of building a frame
// can be measured and tested with a backend that draws nothing.
#pragma once

#include "client/platform/canvas.hpp"
#include "client/platform/glyph_atlas.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::platform {

// No default values: vertex storage is written once, never zeroed first.
struct Vertex {
  float x;
  float y;
  float u;
  float v;
  std::array<std::uint8_t, 4> rgba;
};

// What fills the pixels. A software rasteriser spends CPU time on every pixel of every pass, so
// drawing less area pays there even at a cost in CPU work per frame; on a GPU it rarely does.
enum class Rasteriser : std::uint8_t { Gpu, Software };

// Tells a software rasteriser (Mesa's llvmpipe, softpipe and swrast, SwiftShader, Windows' and
// Apple's software renderers) from a GPU by the context's GL_RENDERER text.
Rasteriser rasteriser_of(std::string_view gl_renderer);

enum class TextureKind : std::uint8_t { AtlasPage, RenderTarget };

struct TextureRef {
  TextureKind kind = TextureKind::AtlasPage;
  std::uint32_t id = 0;  // page index or render target id
  friend constexpr bool operator==(TextureRef, TextureRef) = default;
};

struct UniformSlot {
  UniformDesc desc;
  UniformValue value;
};

// One draw call: triangles sharing a destination, projection, material and texture.
struct Batch {
  std::optional<RenderTargetId> target;
  Size viewport;
  const std::array<float, 16>* projection = nullptr;
  std::optional<MaterialId> material;
  const std::vector<UniformSlot>* uniforms = nullptr;  // the material's, when it has some
  TextureRef texture;
  std::span<const Vertex> vertices;
};

class GpuBackend {
 public:
  GpuBackend() = default;
  GpuBackend(const GpuBackend&) = delete;
  GpuBackend& operator=(const GpuBackend&) = delete;
  virtual ~GpuBackend() = default;

  virtual void begin_frame(Size surface) = 0;
  virtual void clear(std::optional<RenderTargetId> target, Size viewport, Color color) = 0;
  virtual void draw(const Batch& batch) = 0;
  // Brings the GPU copy of changed atlas pages up to date.
  virtual void upload_atlas(GlyphAtlas& atlas) = 0;
  virtual void create_target(RenderTargetId id, Size size, Filter filter) = 0;
  virtual void resize_target(RenderTargetId id, Size size) = 0;
  virtual void destroy_target(RenderTargetId id) = 0;
  virtual std::expected<void, std::string> create_material(MaterialId id,
                                                           const MaterialDesc& desc) = 0;
  virtual Image read_pixels(Size surface) = 0;
  virtual Rasteriser rasteriser() const { return Rasteriser::Gpu; }
  // Samples a pixel of the window holds: 0 or 1 when it is not multisampled.
  virtual int samples() const { return 0; }
};

// Draws nothing and accepts every shader: for benchmarks and for tests of the batching itself.
class NullBackend final : public GpuBackend {
 public:
  // Stands in for a GPU unless told to pass for a software rasteriser.
  explicit NullBackend(Rasteriser pretends = Rasteriser::Gpu) : rasteriser_(pretends) {}
  void begin_frame(Size) override {}
  void clear(std::optional<RenderTargetId>, Size, Color) override {}
  void draw(const Batch& batch) override { vertices_drawn += batch.vertices.size(); }
  void upload_atlas(GlyphAtlas& atlas) override {
    for (std::size_t i = 0; i < atlas.pages().size(); ++i) atlas.mark_uploaded(i);
  }
  void create_target(RenderTargetId, Size, Filter) override {}
  void resize_target(RenderTargetId, Size) override {}
  void destroy_target(RenderTargetId) override {}
  std::expected<void, std::string> create_material(MaterialId, const MaterialDesc&) override {
    return {};
  }
  Image read_pixels(Size surface) override {
    return {surface, std::vector<std::uint8_t>(static_cast<std::size_t>(surface.width) *
                                               static_cast<std::size_t>(surface.height) * 4u)};
  }
  Rasteriser rasteriser() const override { return rasteriser_; }
  std::size_t vertices_drawn = 0;

 private:
  Rasteriser rasteriser_;
};

}  // namespace tarvex::platform

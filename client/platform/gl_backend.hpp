// The backend that draws with OpenGL ES 2 (or desktop OpenGL 2.1 with adapted shaders) into the
// current context. Created after the context exists and destroyed before it goes.
#pragma once

#include "client/platform/gl_functions.hpp"
#include "client/platform/gpu_backend.hpp"
#include "client/platform/shader_source.hpp"

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::platform {

// Draws batches through a table of loaded OpenGL entry points and owns the GL objects that takes:
// one vertex buffer, the atlas page textures, a default program, and materials and render targets
// stored under their 32-bit ids. The constructor is private, so create() is the only way in and
// hands back either a backend or an error text. What the context is currently set to is partly
// mirrored here, so code that changes such state has to update the mirror too.
class GlBackend final : public GpuBackend {
 public:
  static std::expected<std::unique_ptr<GlBackend>, std::string> create(ShaderDialect dialect);
  ~GlBackend() override;

  void begin_frame(Size surface) override;
  void clear(std::optional<RenderTargetId> target, Size viewport, Color color) override;
  void draw(const Batch& batch) override;
  void upload_atlas(GlyphAtlas& atlas) override;
  void create_target(RenderTargetId id, Size size, Filter filter) override;
  void resize_target(RenderTargetId id, Size size) override;
  void destroy_target(RenderTargetId id) override;
  std::expected<void, std::string> create_material(MaterialId id,
                                                   const MaterialDesc& desc) override;
  Image read_pixels(Size surface) override;
  Rasteriser rasteriser() const override { return rasteriser_; }
  int samples() const override { return samples_; }

 private:
  struct Program {
    GLuint program = 0;
    // OpenGL reports -1 for a uniform the linked program does not use, and ignores writes to
    // location -1.
    GLint projection = -1;
    GLint model = -1;
    GLint texture = -1;
    Blend blend = Blend::Alpha;
    // The transparent comparator lets a string_view be looked up without building a std::string.
    std::map<std::string, GLint, std::less<>> uniforms;
  };
  struct Target {
    GLuint texture = 0;
    GLuint framebuffer = 0;
    Size size;
    // Kept because resize_target is given a size but no filter.
    Filter filter = Filter::Linear;
  };

  GlBackend(gl::Functions f, ShaderDialect dialect);
  std::expected<Program, std::string> build(const MaterialDesc& desc);
  void bind_destination(std::optional<RenderTargetId> target, Size viewport);
  void allocate(Target& target);

  gl::Functions gl_;
  ShaderDialect dialect_;
  Rasteriser rasteriser_ = Rasteriser::Gpu;
  GLint max_texture_ = 2048;
  GLint samples_ = 0;
  GLuint buffer_ = 0;
  Blend blend_ = Blend::Alpha;  // the blend state the context is in
  Program default_;
  std::map<std::uint32_t, Program> materials_;
  std::map<std::uint32_t, Target> targets_;
  std::vector<GLuint> pages_;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace tarvex::platform

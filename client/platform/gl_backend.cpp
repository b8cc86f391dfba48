/*
 * Carries out the canvas's work in OpenGL: it compiles materials, owns the textures and
 * framebuffers, and draws batches of triangles. Materials and render targets are kept in maps
 * under ids the caller supplies, while glyph pages are kept by index. New glyphs must go through
 * upload_atlas before a batch that shows them is drawn. The GL context has to be current for every
 * call, the destructor included.
 */
#include "client/platform/gl_backend.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

namespace tarvex::platform {

namespace {
// Every program is linked with these slots, so draw can describe the vertex layout the same way
// for all materials.
constexpr GLuint kPosition = 0;
constexpr GLuint kTexcoord = 1;
constexpr GLuint kColor = 2;
constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Compiler logs span lines; a failure value is one line.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  // Runs of spaces shrink to one: a line break followed by two spaces of indent ends up as a
  // single space.
  std::string out;
  for (char c : text) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

GLsizei gl_size(std::size_t n) {
  return static_cast<GLsizei>(n);
}
}  // namespace

// Looks for known software renderer names anywhere in the string, ignoring case. A name that
// matches none, even an empty one, counts as a GPU.
Rasteriser rasteriser_of(std::string_view gl_renderer) {
  std::string text(gl_renderer);
  // The lambda takes unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const std::string_view software :
       {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader",
        "basic render driver", "apple software renderer"}) {
    if (text.find(software) != std::string::npos) return Rasteriser::Software;
  }
  return Rasteriser::Gpu;
}

GlBackend::GlBackend(gl::Functions f, ShaderDialect dialect) : gl_(f), dialect_(dialect) {}

std::expected<std::unique_ptr<GlBackend>, std::string> GlBackend::create(ShaderDialect dialect) {
  auto functions = gl::load_functions();
  if (!functions) return std::unexpected(std::move(functions.error()));
  // The object exists before the first GL resource is made, so its destructor frees the buffer if
  // the default shader fails to build.
  std::unique_ptr<GlBackend> backend(new GlBackend(*functions, dialect));
  const gl::Functions& gl = backend->gl_;
  gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &backend->max_texture_);
  // Of the window's framebuffer, bound while the context is new.
  gl.GetIntegerv(GL_SAMPLES, &backend->samples_);
  // GetString may return null, in which case rasteriser_ keeps its initial value.
  if (const GLubyte* renderer = gl.GetString(GL_RENDERER); renderer != nullptr) {
    backend->rasteriser_ = rasteriser_of(reinterpret_cast<const char*>(renderer));
  }
  gl.GenBuffers(1, &backend->buffer_);
  auto program =
      backend->build({std::string(kDefaultVertexShader), std::string(kDefaultFragmentShader), {}});
  if (!program) return std::unexpected("default shader: " + program.error());
  backend->default_ = std::move(*program);
  gl.Enable(GL_BLEND);
  gl.BlendEquation(GL_FUNC_ADD);
  // Set once for good: draw only switches blending on and off, so the equation and factors stay in
  // force.
  gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // With no depth test, later batches cover earlier ones. Culling is off so that triangles show
  // whichever way they wind, which matters as the projection flips y.
  gl.Disable(GL_DEPTH_TEST);
  gl.Disable(GL_CULL_FACE);
  return backend;
}

GlBackend::~GlBackend() {
  for (auto& [id, t] : targets_) {
    gl_.DeleteFramebuffers(1, &t.framebuffer);
    gl_.DeleteTextures(1, &t.texture);
  }
  for (auto& [id, p] : materials_) gl_.DeleteProgram(p.program);
  gl_.DeleteProgram(default_.program);
  if (!pages_.empty()) gl_.DeleteTextures(gl_size(pages_.size()), pages_.data());
  gl_.DeleteBuffers(1, &buffer_);
}

// Compiles both stages, links them and looks up the uniform locations. Each failure path deletes
// the GL objects made so far, so the caller gets either a complete program or a one-line message
// and nothing to free.
std::expected<GlBackend::Program, std::string> GlBackend::build(const MaterialDesc& desc) {
  const auto compile = [&](GLenum kind, const std::string& source,
                           const char* stage) -> std::expected<GLuint, std::string> {
    const std::string text = adapt_shader(source, dialect_);
    const GLuint shader = gl_.CreateShader(kind);
    const char* ptr = text.c_str();
    // The null length array tells GL that the source ends at its terminating zero.
    gl_.ShaderSource(shader, 1, &ptr, nullptr);
    gl_.CompileShader(shader);
    GLint ok = GL_FALSE;
    gl_.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    GLint length = 0;
    gl_.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the terminating zero and is 0 when there is no log, hence at
    // least one byte. one_line strips the zeros left at the end.
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    gl_.GetShaderInfoLog(shader, length, nullptr, log.data());
    gl_.DeleteShader(shader);
    return std::unexpected(one_line(std::string(stage) + " shader: " + log));
  };
  auto vs = compile(GL_VERTEX_SHADER, desc.vertex, "vertex");
  if (!vs) return std::unexpected(vs.error());
  auto fs = compile(GL_FRAGMENT_SHADER, desc.fragment, "fragment");
  if (!fs) {
    gl_.DeleteShader(*vs);
    return std::unexpected(fs.error());
  }
  Program p;
  p.program = gl_.CreateProgram();
  gl_.AttachShader(p.program, *vs);
  gl_.AttachShader(p.program, *fs);
  // Attribute bindings take effect at link time, so they must come before LinkProgram.
  gl_.BindAttribLocation(p.program, kPosition, "position");
  gl_.BindAttribLocation(p.program, kTexcoord, "texcoord");
  gl_.BindAttribLocation(p.program, kColor, "color0");
  gl_.LinkProgram(p.program);
  // Attached shaders are only marked here and disappear with the program, so this one place serves
  // both a good and a failed link.
  gl_.DeleteShader(*vs);
  gl_.DeleteShader(*fs);
  GLint ok = GL_FALSE;
  gl_.GetProgramiv(p.program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    GLint length = 0;
    gl_.GetProgramiv(p.program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(std::max(length, 1)), '\0');
    gl_.GetProgramInfoLog(p.program, length, nullptr, log.data());
    gl_.DeleteProgram(p.program);
    return std::unexpected(one_line("link: " + log));
  }
  // A uniform the linked program does not use has location -1, which draw tests for before setting
  // it.
  p.projection = gl_.GetUniformLocation(p.program, "Projection");
  p.model = gl_.GetUniformLocation(p.program, "Model");
  p.texture = gl_.GetUniformLocation(p.program, "Texture");
  for (const UniformDesc& u : desc.uniforms) {
    p.uniforms[u.name] = gl_.GetUniformLocation(p.program, u.name.c_str());
  }
  p.blend = desc.blend;
  return p;
}

std::expected<void, std::string> GlBackend::create_material(MaterialId id,
                                                            const MaterialDesc& desc) {
  auto program = build(desc);
  if (!program) return std::unexpected(std::move(program.error()));
  // Reached only after a successful build, so a failed one leaves the map as it was.
  materials_[id.value] = std::move(*program);
  return {};
}

void GlBackend::begin_frame(Size surface) {
  gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_.Viewport(0, 0, surface.width, surface.height);
}

// No target, or an id not found in targets_, selects framebuffer 0, the window's. The viewport is
// set along with it because destinations differ in size.
void GlBackend::bind_destination(std::optional<RenderTargetId> target, Size viewport) {
  GLuint framebuffer = 0;
  if (target) {
    if (const auto it = targets_.find(target->value); it != targets_.end()) {
      framebuffer = it->second.framebuffer;
    }
  }
  gl_.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  gl_.Viewport(0, 0, viewport.width, viewport.height);
}

void GlBackend::clear(std::optional<RenderTargetId> target, Size viewport, Color c) {
  // A clear ignores the viewport: without this a minimised window would still clear its whole
  // (multisampled) surface every frame.
  if (viewport.width <= 0 || viewport.height <= 0) return;
  bind_destination(target, viewport);
  gl_.ClearColor(c.r, c.g, c.b, c.a);
  gl_.Clear(GL_COLOR_BUFFER_BIT);
}

// Draws one batch as triangles, setting destination, program, blending, uniforms, texture and
// vertex layout each time, so batches can switch between targets and materials freely. An unknown
// material id falls back to the default program.
void GlBackend::draw(const Batch& batch) {
  if (batch.vertices.empty() || batch.projection == nullptr || batch.viewport.width <= 0 ||
      batch.viewport.height <= 0) {
    return;
  }
  bind_destination(batch.target, batch.viewport);

  const Program* program = &default_;
  if (batch.material) {
    if (const auto it = materials_.find(batch.material->value); it != materials_.end()) {
      program = &it->second;
    }
  }
  // The uniform calls below act on the program in use, so this has to come first.
  gl_.UseProgram(program->program);
  // blend_ mirrors whether GL_BLEND is enabled and saves repeated switches. Code that toggles
  // GL_BLEND elsewhere must update it too, or the next batch may blend wrongly.
  if (program->blend != blend_) {
    if (program->blend == Blend::Replace) {
      gl_.Disable(GL_BLEND);
    } else {
      gl_.Enable(GL_BLEND);
    }
    blend_ = program->blend;
  }
  if (program->projection >= 0) {
    // GL_FALSE means no transposing: projection_matrix already writes column by column.
    gl_.UniformMatrix4fv(program->projection, 1, GL_FALSE, batch.projection->data());
  }
  // A batch carries no transform of its own, so materials that read Model get the identity.
  if (program->model >= 0) gl_.UniformMatrix4fv(program->model, 1, GL_FALSE, kIdentity.data());
  if (program->texture >= 0) gl_.Uniform1i(program->texture, 0);
  // Uniform values live in the program, so one that is absent here keeps what an earlier batch
  // set.
  if (batch.uniforms != nullptr) {
    for (const UniformSlot& slot : *batch.uniforms) {
      const auto it = program->uniforms.find(slot.desc.name);
      // Skips names this program did not declare as well as those it declared but does not use.
      if (it == program->uniforms.end() || it->second < 0) continue;
      const auto& v = slot.value.v;
      switch (slot.value.type) {
        case UniformType::Float:
          gl_.Uniform1f(it->second, v[0]);
          break;
        case UniformType::Vec2:
          gl_.Uniform2f(it->second, v[0], v[1]);
          break;
        case UniformType::Vec4:
          gl_.Uniform4f(it->second, v[0], v[1], v[2], v[3]);
          break;
      }
    }
  }

  // The first atlas page stands in whenever the branches below find no texture; before any upload
  // that is 0, no texture.
  GLuint texture = pages_.empty() ? 0 : pages_.front();
  // The id means different things by kind: an index into pages_ for the atlas, a key of targets_
  // for a render target.
  if (batch.texture.kind == TextureKind::AtlasPage && batch.texture.id < pages_.size()) {
    texture = pages_[batch.texture.id];
  } else if (batch.texture.kind == TextureKind::RenderTarget) {
    if (const auto it = targets_.find(batch.texture.id); it != targets_.end()) {
      texture = it->second.texture;
    }
  }
  gl_.ActiveTexture(GL_TEXTURE0);
  gl_.BindTexture(GL_TEXTURE_2D, texture);

  // VertexAttribPointer records the buffer bound at that moment, so the binding must precede the
  // layout calls.
  gl_.BindBuffer(GL_ARRAY_BUFFER, buffer_);
  // Replaces the buffer's whole store for each batch, so draws already queued keep the data they
  // were issued with.
  gl_.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(batch.vertices.size_bytes()),
                 batch.vertices.data(), GL_STREAM_DRAW);
  constexpr auto stride = static_cast<GLsizei>(sizeof(Vertex));
  gl_.EnableVertexAttribArray(kPosition);
  gl_.EnableVertexAttribArray(kTexcoord);
  gl_.EnableVertexAttribArray(kColor);
  // Offsets into the bound buffer travel as pointers in this API.
  // NOLINTBEGIN(performance-no-int-to-ptr): GL reads these as byte offsets, never dereferences.
  gl_.VertexAttribPointer(kPosition, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(Vertex, x)));
  gl_.VertexAttribPointer(kTexcoord, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offsetof(Vertex, u)));
  // Normalised bytes reach the shader as 0..1, so 255 becomes 1.0 and 128 about 0.502. The
  // position above has two components; GL fills in z = 0 and w = 1.
  gl_.VertexAttribPointer(kColor, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                          reinterpret_cast<const void*>(offsetof(Vertex, rgba)));
  // NOLINTEND(performance-no-int-to-ptr)
  gl_.DrawArrays(GL_TRIANGLES, 0, gl_size(batch.vertices.size()));
}

// Brings pages_ level with the atlas: a page not seen before gets a texture and a full upload, a
// known one sends only its changed rows, and an unchanged one sends nothing.
void GlBackend::upload_atlas(GlyphAtlas& atlas) {
  const auto& pages = atlas.pages();
  constexpr int side = GlyphAtlas::kPageSize;
  gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const AtlasPage& page = pages[i];
    // Pages are visited in order, so the texture pushed below lands at index i, the page number
    // batches refer to.
    if (i >= pages_.size()) {
      GLuint texture = 0;
      gl_.GenTextures(1, &texture);
      gl_.BindTexture(GL_TEXTURE_2D, texture);
      gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, side, side, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     page.rgba.data());
      pages_.push_back(texture);
    } else if (page.dirty_bottom > page.dirty_top) {
      gl_.BindTexture(GL_TEXTURE_2D, pages_[i]);
      // Whole rows are sent: with dirty rows 10 up to but not including 14, the upload starts 10 *
      // side * 4 bytes in and covers 4 rows.
      const auto offset = static_cast<std::size_t>(page.dirty_top) * side * 4u;
      gl_.TexSubImage2D(GL_TEXTURE_2D, 0, 0, page.dirty_top, side,
                        page.dirty_bottom - page.dirty_top, GL_RGBA, GL_UNSIGNED_BYTE,
                        page.rgba.data() + offset);
    }
    atlas.mark_uploaded(i);
  }
}

// Gives the target storage of its current size and attaches it to its framebuffer. The texture and
// framebuffer names survive a resize but the picture does not. It leaves framebuffer 0 bound.
void GlBackend::allocate(Target& t) {
  const GLint filter = t.filter == Filter::Linear ? GL_LINEAR : GL_NEAREST;
  // Keeps the storage within what GL accepts: with a limit of 4096, a width of 5000 becomes 4096.
  const GLsizei w = std::min<GLsizei>(t.size.width, max_texture_);
  const GLsizei h = std::min<GLsizei>(t.size.height, max_texture_);
  gl_.BindTexture(GL_TEXTURE_2D, t.texture);
  // The texture has no mipmaps, so a minifying filter that expects them would leave it incomplete
  // and unusable for sampling.
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // A null pointer reserves storage with undefined contents, which is why the new target is
  // cleared to transparent below.
  gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl_.BindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
  gl_.ClearColor(0, 0, 0, 0);
  gl_.Clear(GL_COLOR_BUFFER_BIT);
  gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlBackend::create_target(RenderTargetId id, Size size, Filter filter) {
  Target t;
  t.size = size;
  t.filter = filter;
  gl_.GenTextures(1, &t.texture);
  gl_.GenFramebuffers(1, &t.framebuffer);
  allocate(t);
  // The target holds plain GL names, so this copy is what owns them from here on; nothing is
  // released when t goes out of scope.
  targets_[id.value] = t;
}

void GlBackend::resize_target(RenderTargetId id, Size size) {
  const auto it = targets_.find(id.value);
  if (it == targets_.end()) return;
  it->second.size = size;
  allocate(it->second);
}

void GlBackend::destroy_target(RenderTargetId id) {
  const auto it = targets_.find(id.value);
  if (it == targets_.end()) return;
  gl_.DeleteFramebuffers(1, &it->second.framebuffer);
  gl_.DeleteTextures(1, &it->second.texture);
  // Erased last, because both deletions read the names through the iterator.
  targets_.erase(it);
}

// Reads the window's framebuffer into an RGBA image with the top row first. A surface without area
// gives an empty image and makes no GL call.
Image GlBackend::read_pixels(Size surface) {
  Image image;
  if (surface.width <= 0 || surface.height <= 0) return image;
  image.size = surface;
  const auto row = static_cast<std::size_t>(surface.width) * 4u;
  const auto rows = static_cast<std::size_t>(surface.height);
  // A member rather than a local, so repeated captures can reuse its memory.
  scratch_.resize(row * rows);
  gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
  gl_.PixelStorei(GL_PACK_ALIGNMENT, 1);
  gl_.ReadPixels(0, 0, surface.width, surface.height, GL_RGBA, GL_UNSIGNED_BYTE, scratch_.data());
  // OpenGL reads bottom row first.
  image.rgba.resize(row * rows);
  for (std::size_t y = 0; y < rows; ++y) {
    // With 3 rows, output row 0 comes from scratch row 2, row 1 from row 1 and row 2 from row 0.
    std::copy_n(scratch_.data() + (rows - 1 - y) * row, row, image.rgba.data() + y * row);
  }
  return image;
}

}  // namespace tarvex::platform

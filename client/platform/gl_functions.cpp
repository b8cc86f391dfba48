/*
 * Fills the table of OpenGL entry points by asking SDL for each by name, which needs a current
 * context.
 */
#include "client/platform/gl_functions.hpp"

#include <SDL.h>

#include <string_view>

namespace tarvex::platform::gl {

namespace {
// Old desktop drivers expose framebuffer objects only under their extension names.
void* lookup(const char* name) {
  if (void* f = SDL_GL_GetProcAddress(name)) return f;
  const std::string_view n(name);
  if (n.find("Framebuffer") != std::string_view::npos) {
    // For example, glBindFramebuffer is retried as glBindFramebufferEXT.
    const std::string ext = std::string(n) + "EXT";
    return SDL_GL_GetProcAddress(ext.c_str());
  }
  return nullptr;
}
}  // namespace

std::expected<Functions, std::string> load_functions() {
  Functions f;
// Runs once per listed name, so the first one missing ends the function with its name.
#define TARVEX_GL_LOAD(name, upper)                                  \
  f.name = reinterpret_cast<PFNGL##upper##PROC>(lookup("gl" #name)); \
  if (f.name == nullptr) return std::unexpected(std::string("no gl" #name " in this OpenGL"));
  TARVEX_GL_FUNCTIONS(TARVEX_GL_LOAD)
#undef TARVEX_GL_LOAD
  return f;
}

}  // namespace tarvex::platform::gl

// The OpenGL ES 2 entry points we call, fetched from the context at run time. The same names
// exist in desktop OpenGL 2.1 (with framebuffer objects), which is what macOS gives us.
#pragma once

#ifndef SDL_USE_BUILTIN_OPENGL_DEFINITIONS
#define SDL_USE_BUILTIN_OPENGL_DEFINITIONS 1
#endif
#ifndef GL_GLES_PROTOTYPES
#define GL_GLES_PROTOTYPES 0
#endif
#include <SDL_opengles2.h>

#include <expected>
#include <string>

namespace tarvex::platform::gl {

// One entry point a line; the formatter would pack them into a wall of text.
// clang-format off
#define TARVEX_GL_FUNCTIONS(X) \
  X(ActiveTexture, ACTIVETEXTURE) \
  X(AttachShader, ATTACHSHADER) \
  X(BindAttribLocation, BINDATTRIBLOCATION) \
  X(BindBuffer, BINDBUFFER) \
  X(BindFramebuffer, BINDFRAMEBUFFER) \
  X(BindTexture, BINDTEXTURE) \
  X(BlendEquation, BLENDEQUATION) \
  X(BlendFunc, BLENDFUNC) \
  X(BufferData, BUFFERDATA) \
  X(CheckFramebufferStatus, CHECKFRAMEBUFFERSTATUS) \
  X(Clear, CLEAR) \
  X(ClearColor, CLEARCOLOR) \
  X(CompileShader, COMPILESHADER) \
  X(CreateProgram, CREATEPROGRAM) \
  X(CreateShader, CREATESHADER) \
  X(DeleteBuffers, DELETEBUFFERS) \
  X(DeleteFramebuffers, DELETEFRAMEBUFFERS) \
  X(DeleteProgram, DELETEPROGRAM) \
  X(DeleteShader, DELETESHADER) \
  X(DeleteTextures, DELETETEXTURES) \
  X(Disable, DISABLE) \
  X(DrawArrays, DRAWARRAYS) \
  X(Enable, ENABLE) \
  X(EnableVertexAttribArray, ENABLEVERTEXATTRIBARRAY) \
  X(FramebufferTexture2D, FRAMEBUFFERTEXTURE2D) \
  X(GenBuffers, GENBUFFERS) \
  X(GenFramebuffers, GENFRAMEBUFFERS) \
  X(GenTextures, GENTEXTURES) \
  X(GetError, GETERROR) \
  X(GetIntegerv, GETINTEGERV) \
  X(GetProgramInfoLog, GETPROGRAMINFOLOG) \
  X(GetProgramiv, GETPROGRAMIV) \
  X(GetShaderInfoLog, GETSHADERINFOLOG) \
  X(GetShaderiv, GETSHADERIV) \
  X(GetString, GETSTRING) \
  X(GetUniformLocation, GETUNIFORMLOCATION) \
  X(LinkProgram, LINKPROGRAM) \
  X(PixelStorei, PIXELSTOREI) \
  X(ReadPixels, READPIXELS) \
  X(ShaderSource, SHADERSOURCE) \
  X(TexImage2D, TEXIMAGE2D) \
  X(TexParameteri, TEXPARAMETERI) \
  X(TexSubImage2D, TEXSUBIMAGE2D) \
  X(Uniform1f, UNIFORM1F) \
  X(Uniform1i, UNIFORM1I) \
  X(Uniform2f, UNIFORM2F) \
  X(Uniform4f, UNIFORM4F) \
  X(UniformMatrix4fv, UNIFORMMATRIX4FV) \
  X(UseProgram, USEPROGRAM) \
  X(VertexAttribPointer, VERTEXATTRIBPOINTER) \
  X(Viewport, VIEWPORT)
// clang-format on

struct Functions {
#define TARVEX_GL_MEMBER(name, upper) PFNGL##upper##PROC name = nullptr;
  TARVEX_GL_FUNCTIONS(TARVEX_GL_MEMBER)
#undef TARVEX_GL_MEMBER
};

// Fetches every entry point from the current context; names the first one missing.
std::expected<Functions, std::string> load_functions();

}  // namespace tarvex::platform::gl

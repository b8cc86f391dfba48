/*
 * Holds the default shaders in GLSL ES 1.00 and rewrites such a source for desktop GLSL 1.20. The
 * rewrite goes line by line, using the two helpers to recognise the lines to leave out, and copies
 * the others unchanged.
 */
#include "client/platform/shader_source.hpp"

namespace tarvex::platform {

const std::string_view kDefaultVertexShader = R"(#version 100
attribute vec3 position;
attribute vec2 texcoord;
attribute vec4 color0;
varying mediump vec2 uv;
varying lowp vec4 color;
uniform mat4 Model;
uniform mat4 Projection;
void main() {
    gl_Position = Projection * Model * vec4(position, 1);
    color = color0;
    uv = texcoord;
}
)";

const std::string_view kDefaultFragmentShader = R"(#version 100
precision mediump float;
varying mediump vec2 uv;
varying lowp vec4 color;
uniform sampler2D Texture;
void main() {
    gl_FragColor = color * texture2D(Texture, uv);
}
)";

namespace {
std::string_view trim_left(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  return s;
}

// The character after the word must be a blank or the line's end, so "precisionScale" does not
// pass for "precision".
bool starts_with_word(std::string_view line, std::string_view word) {
  return line.starts_with(word) &&
         (line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t');
}
}  // namespace

std::string adapt_shader(std::string_view source, ShaderDialect dialect) {
  if (dialect == ShaderDialect::Es100) return std::string(source);
  // Empty macros make the precision qualifiers vanish, so "varying lowp vec4 color" compiles as
  // "varying vec4 color".
  std::string out = "#version 120\n#define lowp\n#define mediump\n#define highp\n";
  std::size_t pos = 0;
  while (pos < source.size()) {
    std::size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) end = source.size();
    const std::string_view line = source.substr(pos, end - pos);
    const std::string_view t = trim_left(line);
    // The version line is replaced above; `precision` statements do not exist in GLSL 1.20.
    const bool version = t.starts_with("#") && starts_with_word(trim_left(t.substr(1)), "version");
    // The whole line goes, so a precision statement must not share its line with other code.
    if (!version && !starts_with_word(t, "precision")) {
      out.append(line);
      out.push_back('\n');
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace tarvex::platform

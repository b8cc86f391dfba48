// GLSL ES 1.00 texts, and their adaptation for desktop OpenGL contexts (macOS, or Linux without
// an ES context): GLSL 1.20 knows no precision statements or qualifiers, and wants its own
// version line.
#pragma once

#include <string>
#include <string_view>

namespace tarvex::platform {

enum class ShaderDialect : unsigned char { Es100, Desktop120 };

std::string adapt_shader(std::string_view source, ShaderDialect dialect);

// The default material: vertex colour times the bound texture (a white texel for shapes).
extern const std::string_view kDefaultVertexShader;
extern const std::string_view kDefaultFragmentShader;

}  // namespace tarvex::platform

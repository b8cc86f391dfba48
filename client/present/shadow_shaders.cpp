// The renderer's shader texts: the line-of-sight shadow's, the world's plain shapes' and the
// damage glow's. The 7 x 7 pair is the shadow as first designed, kept as the reference the
// separable pair is checked against; the separable pair averages the same 49 taps as 7 across into
// an intermediate target and 7 down while compositing.
#include "client/present/shadow_shaders.hpp"

namespace tarvex::render {

std::string full_precision(std::string_view shader) {
  std::string out(shader);
  for (const std::string_view lower : {"lowp ", "mediump "}) {
    for (auto at = out.find(lower); at != std::string::npos; at = out.find(lower, at)) {
      out.replace(at, lower.size(), "highp ");
    }
  }
  return out;
}

const std::string_view kGloomVertex = R"(#version 100
attribute vec3 position;
attribute vec2 texcoord;
varying lowp vec2 uv;
uniform mat4 Model;
uniform mat4 Projection;
void main() {
    gl_Position = Projection * Model * vec4(position, 1);
    uv = texcoord;
}
)";

const std::string_view kGloomFragment = R"(#version 100
precision mediump float;
varying lowp vec2 uv;
uniform sampler2D Texture;
uniform vec2 Texel;
uniform vec4 Gloom;
void main() {
    float sum = 0.0;
    for (int x = -3; x <= 3; x++) {
        for (int y = -3; y <= 3; y++) {
            sum += texture2D(Texture, uv + vec2(float(x), float(y)) * Texel).a;
        }
    }
    gl_FragColor = vec4(Gloom.rgb, Gloom.a * sum / 49.0);
}
)";

// Texture coordinates at full precision where the GPU has it: on a 2560-pixel-wide target a
// medium-precision coordinate cannot land on every texel centre, which the across pass relies on.
const std::string_view kBlurVertex = R"(#version 100
attribute vec3 position;
attribute vec2 texcoord;
varying highp vec2 uv;
uniform mat4 Model;
uniform mat4 Projection;
void main() {
    gl_Position = Projection * Model * vec4(position, 1);
    uv = texcoord;
}
)";

// Drawn into a target as wide as the window and as tall as the mask, without blending: each texel
// holds the average of 7 mask taps across, on the mask's own rows.
const std::string_view kBlurAcrossFragment = R"(#version 100
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
varying vec2 uv;
uniform sampler2D Texture;
uniform vec2 Texel;
void main() {
    float sum = 0.0;
    for (int x = -3; x <= 3; x++) {
        sum += texture2D(Texture, uv + vec2(float(x) * Texel.x, 0.0)).a;
    }
    gl_FragColor = vec4(0.0, 0.0, 0.0, sum / 7.0);
}
)";

// Linear filtering between the intermediate's rows is the mask's own vertical interpolation, so 7
// taps down give the 7 x 7 average of the reference.
const std::string_view kBlurDownFragment = R"(#version 100
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
varying vec2 uv;
uniform sampler2D Texture;
uniform vec2 Texel;
uniform vec4 Gloom;
void main() {
    float sum = 0.0;
    for (int y = -3; y <= 3; y++) {
        sum += texture2D(Texture, uv + vec2(0.0, float(y) * Texel.y)).a;
    }
    gl_FragColor = vec4(Gloom.rgb, Gloom.a * sum / 7.0);
}
)";

// Either pass for a software rasteriser, which pays for a filtered read as for four reads of
// single texels. With the targets' filtering off, each tap reads the two texels it falls between
// and weighs them itself: two reads instead of four, within a level of the filtered taps. The
// across pass is this text with ACROSS defined (`by_texel_across`). Grid: the sampled texture's
// texels along the pass, their inverse, and the taps' spacing in texels.
const std::string_view kBlurByTexelFragment = R"(#version 100
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
#ifdef ACROSS
#define ALONG uv.x
#define TEXEL(at) vec2((at) * Grid.y, uv.y)
#else
#define ALONG uv.y
#define TEXEL(at) vec2(uv.x, (at) * Grid.y)
#endif
varying vec2 uv;
uniform sampler2D Texture;
uniform vec4 Grid;
uniform vec4 Gloom;
void main() {
    float first = ALONG * Grid.x - 0.5;
    float sum = 0.0;
    for (int i = -3; i <= 3; i++) {
        float at = first + float(i) * Grid.z;
        float low = floor(at);
        float a = texture2D(Texture, TEXEL(low + 0.5)).a;
        float b = texture2D(Texture, TEXEL(low + 1.5)).a;
        sum += mix(a, b, at - low);
    }
#ifdef ACROSS
    gl_FragColor = vec4(0.0, 0.0, 0.0, sum / 7.0);
#else
    gl_FragColor = vec4(Gloom.rgb, Gloom.a * sum / 7.0);
#endif
}
)";

std::string by_texel_across() {
  std::string text(kBlurByTexelFragment);
  text.insert(text.find('\n') + 1, "#define ACROSS\n");
  return text;
}

// Where the whole neighbourhood is in shadow, every tap reads 1 and the blur gives the shadow
// colour itself.
const std::string_view kBlurFlatFragment = R"(#version 100
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
uniform vec4 Gloom;
void main() {
    gl_FragColor = Gloom;
}
)";

// The mask: opaque white written without blending, which gives what blending it would, without
// the texture read and the blend the default material spends on every covered texel of the many
// overlapping shadows.
const std::string_view kMaskFragment = R"(#version 100
precision mediump float;
void main() {
    gl_FragColor = vec4(1.0);
}
)";

// The world's shapes in their vertex colour. The default material multiplies every fragment by
// the atlas's white texel, a texture read a software rasteriser pays for on the whole floor.
const std::string_view kPlainFragment = R"(#version 100
precision mediump float;
varying lowp vec4 color;
void main() {
    gl_FragColor = color;
}
)";

// The damage glow's ten bands along a window edge as one rectangle. `depth` is a point's distance
// from the edge in pixels: Edge.x * x + Edge.y * y + Edge.z in screen coordinates.
const std::string_view kGlowVertex = R"(#version 100
attribute vec3 position;
attribute vec2 texcoord;
attribute vec4 color0;
varying lowp vec4 color;
varying highp float depth;
uniform mat4 Model;
uniform mat4 Projection;
uniform vec4 Edge;
void main() {
    gl_Position = Projection * Model * vec4(position, 1);
    color = color0;
    depth = dot(Edge.xy, position.xy) + Edge.z;
}
)";

// Each sample's band gives it the alpha that band's own rectangle would carry, to the byte its
// vertex colour would hold (Glow.x: the outermost band's, Glow.y: a band's width). A pixel takes
// the mean over the places its samples lie across the bands (Taps, from the pixel's centre), so
// pixels cut by a band's edge resolve as they would with a rectangle per band.
const std::string_view kGlowFragment = R"(#version 100
#ifdef GL_FRAGMENT_PRECISION_HIGH
precision highp float;
#else
precision mediump float;
#endif
varying lowp vec4 color;
varying float depth;
uniform vec4 Glow;
uniform vec4 Taps;
float band(float d) {
    float k = floor(d / Glow.y);
    float fade = 1.0 - k / 10.0;
    float a = floor(Glow.x * fade * fade * 255.0 + 0.5) / 255.0;
    return k >= 0.0 && k < 10.0 ? a : 0.0;
}
void main() {
    float sum = band(depth + Taps.x) + band(depth + Taps.y) + band(depth + Taps.z) +
                band(depth + Taps.w);
    gl_FragColor = vec4(color.rgb, 0.25 * sum);
}
)";

}  // namespace tarvex::render

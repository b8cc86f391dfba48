// The renderer's shader texts (shadow_shaders.cpp): the line-of-sight shadow's, the world's plain
// shapes' and the damage glow's.
#pragma once

#include <string>
#include <string_view>

namespace tarvex::render {

// The separable blur, what the game ships: 7 taps across into the intermediate target, then 7
// down onto the window in the shadow colour, both through the targets' linear filtering (a GPU).
extern const std::string_view kBlurVertex;
extern const std::string_view kBlurAcrossFragment;
extern const std::string_view kBlurDownFragment;
// Either pass reading single texels, for targets without filtering (a software rasteriser).
extern const std::string_view kBlurByTexelFragment;  // down
std::string by_texel_across();
extern const std::string_view kBlurFlatFragment;
extern const std::string_view kMaskFragment;
// The reference shadow material, for the picture tests and benchmarks only: a 7 x 7 average of
// the mask's alpha in a fixed colour in one pass.
extern const std::string_view kGloomVertex;
extern const std::string_view kGloomFragment;
// The shader with every low and medium precision qualifier raised to high.
std::string full_precision(std::string_view shader);
// Shapes in their vertex colour, without the default material's texture read (with the
// default vertex shader).
extern const std::string_view kPlainFragment;
// The damage glow: every band of one window edge in one rectangle.
extern const std::string_view kGlowVertex;
extern const std::string_view kGlowFragment;

}  // namespace tarvex::render

// Whether every text a recording canvas was given lies inside its window.
#pragma once

#include <gtest/gtest.h>

#include "client/platform/font.hpp"
#include "client/platform/recording_canvas.hpp"

namespace tarvex::testing {

// Every text drawn lies inside the window, the letters' ascent and descent included.
inline ::testing::AssertionResult all_text_inside(const platform::RecordingCanvas& canvas) {
  const auto& font = platform::Font::builtin();
  const auto [w, h] = canvas.screen_size();
  for (const platform::DrawOp* op : canvas.of_kind(platform::OpKind::Text)) {
    const float scale = font.scale(op->size);
    const float left = op->points[0].x;
    const float right = left + canvas.measure_text(op->text, op->size);
    const float top = op->points[0].y - font.ascent() * scale;
    const float bottom = op->points[0].y - font.descent() * scale;
    if (left < 0 || right > static_cast<float>(w) || top < 0 || bottom > static_cast<float>(h)) {
      return ::testing::AssertionFailure()
             << "'" << op->text.substr(0, 60) << "' spans x " << left << ".." << right << ", y "
             << top << ".." << bottom << " on " << w << " x " << h;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tarvex::testing

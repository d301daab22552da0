// The cost class of an animation: from its canvas and its frame count together, read before admission.
#include "models/image/work_cost.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/animation/gif_builder.h"

namespace {

std::vector<uint8_t> FlatGif(int width, int height, int frames) {
  GifBuilder gif(width, height, {{0, 0, 0}, {255, 255, 255}});
  for (int f = 0; f < frames; ++f) gif.Control(4).Fill(0, 0, width, height, static_cast<uint8_t>(f % 2));
  return gif.Trailer().bytes();
}

struct ClassCase {
  int width, height, frames;
  CostClass expected;
};

TEST(GifCostClass, FramesCountAsMuchAsTheCanvas) {
  const ClassCase cases[] =
      {
          {16, 16, 2, CostClass::kSmall},
          {16, 16, 200, CostClass::kLarge},  // a small canvas of many frames: seconds of encoding
          {1, 1, 63, CostClass::kSmall},
          {1, 1, 64, CostClass::kLarge},  // enough frames to be large on any canvas
          {320, 240, 3, CostClass::kSmall},
          {320, 240, 4, CostClass::kLarge},
          {507, 507, 1, CostClass::kSmall},
          {508, 508, 1, CostClass::kLarge},  // one frame on a canvas whose lossless encode alone is large
          {0, 0, 0, CostClass::kSmall},      // no frame at all
      };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.frames << " frames");
    EXPECT_EQ(GifCostClass(FlatGif(c.width, c.height, c.frames)), c.expected);
  }
  // Bytes giflib does not open are no work to speak of.
  EXPECT_EQ(GifCostClass(std::vector<uint8_t>{'G', 'I', 'F'}), CostClass::kSmall);
}

}  // namespace

// The size rules of resize, fit-inside and fill: result sizes, the region read and the part kept.
#include <gtest/gtest.h>

#include "models/resample/resample_plan.h"

namespace {

enum class Op { kResize, kFitInside, kFill };

// A row with out_w of 0 also expects the plan to report itself empty.
struct SizeCase {
  const char* what;
  Op op;
  int64_t src_w, src_h, w, h;
  int64_t out_w, out_h;
};

// Lets one table drive all three planners; the source size comes first, then the requested one.
ResamplePlan PlanOf(Op op, int64_t sw, int64_t sh, int64_t w, int64_t h) {
  switch (op) {
    case Op::kResize:
      return PlanResize(sw, sh, w, h);
    case Op::kFitInside:
      return PlanFitInside(sw, sh, w, h);
    case Op::kFill:
      return PlanFill(sw, sh, w, h);
  }
  return {};
}

// A zero side means "derive it" for resize only; for fit and fill it makes the result empty. The
// derived side is rounded in resize but truncated in fit: 1000x667 at width 300 gives 200.1, so
// 200, while fitting it into 100x100 gives 66.7, so 66.
const SizeCase kSizes[] = {
    {"width only keeps the aspect", Op::kResize, 1000, 667, 300, 0, 300, 200},
    {"height only keeps the aspect", Op::kResize, 1000, 667, 0, 200, 300, 200},
    {"2.5 rounds up", Op::kResize, 5, 2, 0, 1, 3, 1},
    {"rounds 0.5 up", Op::kResize, 4, 2, 3, 0, 3, 2},  // 3 * 2 / 4 = 1.5 -> 2
    {"4.49 rounds down", Op::kResize, 1000, 449, 10, 0, 10, 4},
    {"aspect side is at least 1", Op::kResize, 1000, 1, 10, 0, 10, 1},
    {"both given distort", Op::kResize, 1000, 667, 50, 500, 50, 500},
    {"both zero is empty", Op::kResize, 1000, 667, 0, 0, 0, 0},
    {"negative width is empty", Op::kResize, 1000, 667, -5, 10, 0, 0},
    {"negative height is empty", Op::kResize, 1000, 667, 10, -1, 0, 0},
    {"own size", Op::kResize, 64, 48, 64, 48, 64, 48},
    {"fit never enlarges", Op::kFitInside, 200, 100, 400, 400, 200, 100},
    {"fit exact box", Op::kFitInside, 200, 100, 200, 100, 200, 100},
    {"fit wide source", Op::kFitInside, 1000, 500, 300, 300, 300, 150},
    {"fit truncates", Op::kFitInside, 1000, 667, 100, 100, 100, 66},
    {"fit tall source", Op::kFitInside, 667, 1000, 100, 100, 66, 100},
    {"fit equal aspects take the height", Op::kFitInside, 400, 200, 100, 50, 100, 50},
    {"fit side truncated to 0 becomes 1", Op::kFitInside, 1000, 1, 10, 10, 10, 1},
    {"fit one side larger", Op::kFitInside, 50, 500, 100, 100, 10, 100},
    {"fit zero width", Op::kFitInside, 1000, 667, 0, 100, 0, 0},
    {"fit negative height", Op::kFitInside, 1000, 667, 100, -1, 0, 0},
    {"fill exact size", Op::kFill, 400, 300, 100, 100, 100, 100},
    {"fill small source", Op::kFill, 50, 200, 100, 100, 100, 100},
    {"fill enlarges", Op::kFill, 120, 100, 500, 200, 500, 200},
    {"fill zero height", Op::kFill, 400, 300, 100, 0, 0, 0},
    {"fill negative width", Op::kFill, 400, 300, -5, 10, 0, 0},
    {"empty source", Op::kResize, 0, 0, 10, 10, 0, 0},
    {"empty source fill", Op::kFill, 0, 5, 10, 10, 0, 0},
};

TEST(SizeRules, ResultSizes) {
  // The checks are EXPECT, not ASSERT, so a failing row does not hide the ones after it; the row's
  // text identifies it in the output.
  for (const SizeCase& c : kSizes) {
    const ResamplePlan plan = PlanOf(c.op, c.src_w, c.src_h, c.w, c.h);
    EXPECT_EQ(plan.width(), c.out_w) << c.what;
    EXPECT_EQ(plan.height(), c.out_h) << c.what;
    EXPECT_EQ(plan.empty(), c.out_w == 0) << c.what;
  }
}

// Regions are written as left, top, width, height.
struct CropCase {
  const char* what;
  int64_t src_w, src_h, w, h;
  Region source;               // the region read
  int64_t scaled_w, scaled_h;  // what it is resampled to
  Region keep;                 // the part of that kept
};

// With both source sides at least 100, the crop is in source and keep covers the whole scaled
// picture. With a shorter side, source is the whole picture and keep holds the offset. For 99x200
// into 100x100 the height is 100 * 200 / 99 = 202, and the kept rows start at (202 - 100) / 2 =
// 51. For 100x100 into 3x1 the crop height is 33.3, so 33, starting at (100 - 33) / 2 = 33.
const CropCase kCrops[] = {
    {"crop first: centred 300x300 at column 50",
     400,
     300,
     100,
     100,
     {50, 0, 300, 300},
     100,
     100,
     {0, 0, 100, 100}},
    {"crop first: odd surplus leaves the extra column right",
     401,
     300,
     100,
     100,
     {50, 0, 300, 300},
     100,
     100,
     {0, 0, 100, 100}},
    {"crop first: wider box crops rows", 300, 400, 100, 50, {0, 125, 300, 150}, 100, 50, {0, 0, 100, 50}},
    {"crop first: equal aspects take the second branch",
     200,
     100,
     100,
     50,
     {0, 0, 200, 100},
     100,
     50,
     {0, 0, 100, 50}},
    {"crop first: rounded crop height", 100, 100, 3, 1, {0, 33, 100, 33}, 3, 1, {0, 0, 3, 1}},
    {"side under 100: resize to 100x400, keep rows 150..249",
     50,
     200,
     100,
     100,
     {0, 0, 50, 200},
     100,
     400,
     {0, 150, 100, 100}},
    {"side under 100: 99 wide", 99, 200, 100, 100, {0, 0, 99, 200}, 100, 202, {0, 51, 100, 100}},
    {"side under 100: taller box resizes the height",
     200,
     50,
     100,
     100,
     {0, 0, 200, 50},
     400,
     100,
     {150, 0, 100, 100}},
    {"own size is a copy", 64, 48, 64, 48, {0, 0, 64, 48}, 64, 48, {0, 0, 64, 48}},
};

// Compares the steps of the plan, not just its final size: two plans can both end at 100x100 while
// reading different pixels or cropping at different stages.
TEST(SizeRules, FillCropPositions) {
  for (const CropCase& c : kCrops) {
    const ResamplePlan plan = PlanFill(c.src_w, c.src_h, c.w, c.h);
    EXPECT_EQ(plan.source, c.source) << c.what;
    EXPECT_EQ(plan.scaled_width, c.scaled_w) << c.what;
    EXPECT_EQ(plan.scaled_height, c.scaled_h) << c.what;
    EXPECT_EQ(plan.keep, c.keep) << c.what;
  }
}

// The picture's size comes first, then the crop's. A crop of 10 columns on a picture of 4 would
// start at (4 - 10) / 2 = -3, so only columns 0..3 remain. A zero side must give the default
// Region, not a zero-width one at some offset.
TEST(SizeRules, CentredCropIsIntersectedWithThePicture) {
  EXPECT_EQ(CentredCrop(10, 10, 4, 4), (Region{3, 3, 4, 4}));
  EXPECT_EQ(CentredCrop(11, 10, 4, 4), (Region{3, 3, 4, 4}));  // surplus 7: 3 left, 4 right
  EXPECT_EQ(CentredCrop(4, 4, 10, 2), (Region{0, 1, 4, 2}));   // wider than the picture
  EXPECT_EQ(CentredCrop(4, 4, 0, 2), (Region{}));
}

// Keeping the aspect of 1x100000 at width INT64_MAX asks for a height 100000 times beyond int64_t.
// The derived side must stop at kLargestPlannedSide while the requested side stays as given. The
// last check swaps the axes.
TEST(SizeRules, HugeRequestsSaturateInsteadOfOverflowing) {
  const ResamplePlan plan = PlanResize(1, 100000, INT64_MAX, 0);
  EXPECT_EQ(plan.width(), INT64_MAX);
  EXPECT_EQ(plan.height(), kLargestPlannedSide);
  EXPECT_EQ(PlanResize(100000, 1, 0, INT64_MAX).width(), kLargestPlannedSide);
}

}  // namespace

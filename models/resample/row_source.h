// Rows of a pass's input in the working form: a region of a decoded picture (read row by row through the
// working-form reader, never expanded whole) or a working picture (read in place).
#pragma once

#include <cstdint>

#include "models/picture/picture.h"
#include "models/resample/resample_plan.h"
#include "models/resample/working_picture.h"

struct ResampleKernels;

class RowSource {
 public:
  RowSource(const Picture& picture, Region region) : picture_(&picture), region_(region) {}
  explicit RowSource(const WorkingPicture& working)
      : working_(&working), region_{0, 0, working.width, working.height} {}

  int64_t width() const { return region_.width; }
  int64_t height() const { return region_.height; }
  // Whether every pixel reads as alpha 255 whatever the samples are (the kinds without alpha).
  bool AlwaysOpaque() const {
    if (working_) return false;
    const PictureKind k = picture_->kind();
    return k == PictureKind::kYCbCr || k == PictureKind::kGray8 || k == PictureKind::kGray16 ||
           k == PictureKind::kCMYK;
  }
  // Whether Row() hands out the stored pixels themselves (no conversion, no scan buffer used).
  bool InPlace() const { return working_ != nullptr || picture_->kind() == PictureKind::kRGBA8; }

  // Pixels x .. x + count - 1 of region row y, in the working form: either in `scan` (4 * count bytes) or,
  // when the storage already is the working form, straight from it.
  const uint8_t* Row(int64_t y, int64_t x, int64_t count, uint8_t* scan) const;

  // Whether WidenRows reads this source with kernel set k (a YCbCr or Gray8 picture, when k converts those
  // straight into a horizontal pass's doubles); else a pass reads rows through Row() and widens those.
  bool WidensDirectly(const ResampleKernels& k) const;
  // Pixels x .. x + n - 1 of region rows ys[0 .. k.row_group - 1] as k.rows_to_doubles lays out opaque rows.
  void WidenRows(const ResampleKernels& k, const int64_t* ys, int64_t x, int64_t n, double* buf) const;

 private:
  const Picture* picture_ = nullptr;
  const WorkingPicture* working_ = nullptr;
  Region region_;
};

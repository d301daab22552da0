/*
 * Gives a resampling pass its input rows by one of two routes. Row yields working-form bytes,
 * pointing into storage when no conversion is needed; WidenRows converts a whole group of rows to
 * doubles in one kernel call. Call WidenRows only after WidensDirectly returned true for the same
 * kernels, since it checks neither the picture pointer nor the kernel pointer.
 */
#include "models/resample/row_source.h"

#include "models/picture/working_form.h"
#include "models/resample/kernels.h"

const uint8_t* RowSource::Row(int64_t y, int64_t x, int64_t count, uint8_t* scan) const {
  if (working_) return working_->row(static_cast<int>(y)) + 4 * x;
  const int sy = static_cast<int>(region_.y + y), sx = static_cast<int>(region_.x + x);
  if (picture_->kind() == PictureKind::kRGBA8) return picture_->row(sy) + 4 * static_cast<size_t>(sx);
  ReadRow(*picture_, sy, sx, static_cast<int>(count), scan);
  return scan;
}

bool RowSource::WidensDirectly(const ResampleKernels& k) const {
  if (!picture_) return false;
  return (picture_->kind() == PictureKind::kYCbCr && k.ycbcr_to_doubles) ||
         (picture_->kind() == PictureKind::kGray8 && k.gray_to_doubles);
}

void RowSource::WidenRows(const ResampleKernels& k, const int64_t* ys, int64_t x, int64_t n,
                          double* buf) const {
  if (picture_->kind() == PictureKind::kGray8) {
    const uint8_t* rows[kMaxRowGroup];
    for (int j = 0; j < k.row_group; ++j)
      rows[j] = picture_->row(static_cast<int>(region_.y + ys[j])) + region_.x + x;
    return k.gray_to_doubles(rows, n, buf);
  }
  YCbCrRows rows;
  const int shift_y = ChromaShiftY(picture_->subsampling());
  rows.chroma_shift_x = ChromaShiftX(picture_->subsampling());
  for (int j = 0; j < k.row_group; ++j) {
    const int sy = static_cast<int>(region_.y + ys[j]);
    rows.luma[j] = picture_->row(sy);
    // The shift applies to the picture row, not the region row: with a shift of 1, picture rows 6
    // and 7 both read chroma row 3.
    rows.cb[j] = picture_->cb_row(sy >> shift_y);
    rows.cr[j] = picture_->cr_row(sy >> shift_y);
  }
  k.ycbcr_to_doubles(rows, region_.x + x, n, buf);
}

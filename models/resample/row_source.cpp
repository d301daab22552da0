#include "models/resample/row_source.h"

#include "models/picture/working_form.h"

const uint8_t* RowSource::Row(int64_t y, int64_t x, int64_t count, uint8_t* scan) const {
  if (working_) return working_->row(static_cast<int>(y)) + 4 * x;
  const int sy = static_cast<int>(region_.y + y), sx = static_cast<int>(region_.x + x);
  if (picture_->kind() == PictureKind::kRGBA8) return picture_->row(sy) + 4 * static_cast<size_t>(sx);
  ReadRow(*picture_, sy, sx, static_cast<int>(count), scan);
  return scan;
}

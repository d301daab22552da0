#include "models/image/still_convert.h"

#include <new>
#include <string>

#include "models/image/webp_encode.h"
#include "models/resample/resample.h"

StillOperation ChooseStillOperation(int64_t src_w, int64_t src_h, int64_t width, int64_t height,
                                    std::string_view fit) {
  if (width != 0 && height != 0 && fit.empty()) fit = "cover";
  if (width == 0 && height == 0 && fit.empty()) return {true, PlanCopy(src_w, src_h)};
  if (fit == "fill" || fit == "cover" || fit == "outside")
    return {false, PlanFill(src_w, src_h, width, height)};
  if (fit == "inside" || fit == "contain" || fit == "scale-down")
    return {false, PlanFitInside(src_w, src_h, width, height)};
  return {false, PlanResize(src_w, src_h, width, height)};
}

uint64_t StillConversionBytes(int64_t src_w, int64_t src_h, int64_t width, int64_t height,
                              std::string_view fit) {
  const StillOperation op = ChooseStillOperation(src_w, src_h, width, height, fit);
  if (op.plan.empty() || op.plan.width() > kWebPLargestSide || op.plan.height() > kWebPLargestSide) return 0;
  const uint64_t out = static_cast<uint64_t>(op.plan.width()) * static_cast<uint64_t>(op.plan.height()) * 4;
  const bool both =
      op.plan.scaled_width != op.plan.source.width && op.plan.scaled_height != op.plan.source.height;
  const uint64_t mid =
      both ? static_cast<uint64_t>(op.plan.width()) * static_cast<uint64_t>(op.plan.source.height) * 4 : 0;
  return mid + out + 2 * out;
}

Result<std::vector<uint8_t>> ConvertStill(const Picture* picture, int64_t width, int64_t height,
                                          std::string_view fit, ComputePool* pool) {
  if (picture == nullptr) return Error{kWebPBadArguments};
  const StillOperation op = ChooseStillOperation(picture->width(), picture->height(), width, height, fit);
  if (op.plan.empty()) return Error{kWebPBadArguments};
  // A side libwebp cannot encode fails there anyway; refusing it first never allocates it.
  if (op.plan.width() > kWebPLargestSide || op.plan.height() > kWebPLargestSide)
    return Error{kWebPEncodingFailed};
  // An 8-bit straight RGBA source at its own size already is the encoder's input.
  if (op.unchanged && picture->kind() == PictureKind::kRGBA8)
    return EncodeWebP(picture->row(0), picture->width(), picture->height(), picture->stride());
  try {
    const WorkingPicture out = Resample(*picture, op.plan, pool);
    return EncodeWebP(out.pixels.data(), out.width, out.height, out.stride());
  } catch (const std::bad_alloc&) {
    return Error{"not enough memory for a " + std::to_string(op.plan.width()) + "x" +
                 std::to_string(op.plan.height()) + " picture"};
  }
}

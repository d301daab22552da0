/*
 * Allocates pictures in the storage their kind needs, with strides that the row accessors use to
 * find a row. The 16-bit kinds live in samples16_, the others in planes_, and resize zeroes both.
 * Sizes are cast to size_t, so width and height must not be negative.
 */
#include "models/picture/picture.h"

#include <algorithm>
#include <cassert>

Picture Picture::Interleaved(PictureKind kind, int width, int height) {
  assert(kind != PictureKind::kYCbCr && kind != PictureKind::kPalette);
  Picture p;
  p.kind_ = kind;
  p.width_ = width;
  p.height_ = height;
  // Counted in samples, not bytes: an RGBA row 10 pixels wide has stride 40 at either depth.
  p.strides_[0] = static_cast<size_t>(width) * ChannelsOf(kind);
  const size_t samples = p.strides_[0] * static_cast<size_t>(height);
  if (IsSixteenBit(kind)) {
    p.samples16_.resize(samples);
  } else {
    p.planes_[0].resize(samples);
  }
  return p;
}

Picture Picture::Paletted(int width, int height, const std::vector<Rgba8>& entries) {
  Picture p;
  p.kind_ = PictureKind::kPalette;
  p.width_ = width;
  p.height_ = height;
  p.strides_[0] = static_cast<size_t>(width);
  p.planes_[0].resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  p.palette_.fill(Rgba8{0, 0, 0, 255});
  // Entries past the 256th are dropped, as no index byte could reach them.
  std::copy_n(entries.begin(), std::min<size_t>(entries.size(), 256), p.palette_.begin());
  return p;
}

PlaneSize Picture::MinimalLuma(int width, int height) {
  return {static_cast<size_t>(width), static_cast<size_t>(height)};
}

PlaneSize Picture::MinimalChroma(int width, int height, ChromaSubsampling subsampling) {
  const int sx = ChromaShiftX(subsampling), sy = ChromaShiftY(subsampling);
  // Rounds up, so an odd last column has its chroma sample: width 5 at shift 1 gives (5 + 1) >> 1
  // = 3.
  return {(static_cast<size_t>(width) + (size_t{1} << sx) - 1) >> sx,
          (static_cast<size_t>(height) + (size_t{1} << sy) - 1) >> sy};
}

Picture Picture::YCbCr(int width, int height, ChromaSubsampling subsampling, PlaneSize luma,
                       PlaneSize chroma) {
  const PlaneSize min_luma = MinimalLuma(width, height);
  const PlaneSize min_chroma = MinimalChroma(width, height, subsampling);
  // A smaller request, including the default of zero, is raised to the minimum.
  luma = {std::max(luma.stride, min_luma.stride), std::max(luma.rows, min_luma.rows)};
  chroma = {std::max(chroma.stride, min_chroma.stride), std::max(chroma.rows, min_chroma.rows)};
  Picture p;
  p.kind_ = PictureKind::kYCbCr;
  p.subsampling_ = subsampling;
  p.width_ = width;
  p.height_ = height;
  p.strides_ = {luma.stride, chroma.stride};
  p.planes_[0].resize(luma.stride * luma.rows);
  p.planes_[1].resize(chroma.stride * chroma.rows);
  p.planes_[2].resize(chroma.stride * chroma.rows);
  return p;
}

// Copies member by member, so a member added to the class must be added here too.
Picture Picture::Clone() const {
  Picture p;
  p.kind_ = kind_;
  p.subsampling_ = subsampling_;
  p.width_ = width_;
  p.height_ = height_;
  p.strides_ = strides_;
  p.planes_ = planes_;
  p.samples16_ = samples16_;
  p.palette_ = palette_;
  return p;
}

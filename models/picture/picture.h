// A decoded still picture, kept in the storage kind its decoder produced. Nothing is expanded to RGBA at
// decode time: the resampler reads each kind row by row into the working form (working_form.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

enum class PictureKind : uint8_t {
  kYCbCr,                // three 8-bit planes: Y at full size, Cb and Cr at the chroma subsampling
  kGray8,                // one 8-bit sample per pixel
  kGray16,               // one 16-bit sample per pixel
  kPalette,              // one 8-bit index per pixel into a 256-entry table of straight RGBA8
  kRGBA8,                // straight (not premultiplied) R, G, B, A bytes
  kRGBA16,               // straight R, G, B, A 16-bit samples
  kRGBA8Premultiplied,   // R, G, B premultiplied by A, 8 bits each
  kRGBA16Premultiplied,  // the same with 16-bit samples
  kCMYK,                 // C, M, Y, K ink bytes (0 = no ink), as in Adobe JPEGs after un-inverting
};

// Chroma subsampling of a YCbCr picture, named as usual (horizontal:vertical sharing of a chroma sample).
enum class ChromaSubsampling : uint8_t { k444, k422, k420, k440, k411, k410 };

// log2 of how many luma columns (rows) share one chroma sample.
constexpr int ChromaShiftX(ChromaSubsampling s) {
  switch (s) {
    case ChromaSubsampling::k422:
    case ChromaSubsampling::k420:
      return 1;
    case ChromaSubsampling::k411:
    case ChromaSubsampling::k410:
      return 2;
    default:
      return 0;
  }
}
constexpr int ChromaShiftY(ChromaSubsampling s) {
  return s == ChromaSubsampling::k420 || s == ChromaSubsampling::k440 || s == ChromaSubsampling::k410 ? 1 : 0;
}

struct Rgba8 {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

// Samples per pixel in the interleaved plane of a kind (1 for the Y plane of YCbCr).
constexpr int ChannelsOf(PictureKind kind) {
  switch (kind) {
    case PictureKind::kRGBA8:
    case PictureKind::kRGBA16:
    case PictureKind::kRGBA8Premultiplied:
    case PictureKind::kRGBA16Premultiplied:
    case PictureKind::kCMYK:
      return 4;
    default:
      return 1;
  }
}

constexpr bool IsSixteenBit(PictureKind kind) {
  return kind == PictureKind::kGray16 || kind == PictureKind::kRGBA16 ||
         kind == PictureKind::kRGBA16Premultiplied;
}

// Rows and samples per row of one plane, at least what the picture's size needs; decoders that write in
// whole blocks (JPEG) ask for padded planes so that they can write in place.
struct PlaneSize {
  size_t stride = 0;  // samples per row
  size_t rows = 0;
};

class Picture {
 public:
  // Interleaved picture of any kind but YCbCr and palette, with zeroed samples.
  static Picture Interleaved(PictureKind kind, int width, int height);
  // Palette picture with zeroed indices; the table is padded to 256 entries with opaque black so that any
  // index byte reads a defined colour.
  static Picture Paletted(int width, int height, const std::vector<Rgba8>& entries);
  // YCbCr picture with planes of at least the minimal size (chroma sizes rounded up).
  static Picture YCbCr(int width, int height, ChromaSubsampling subsampling, PlaneSize luma = {},
                       PlaneSize chroma = {});
  // The smallest planes a YCbCr picture of this size needs.
  static PlaneSize MinimalLuma(int width, int height);
  static PlaneSize MinimalChroma(int width, int height, ChromaSubsampling subsampling);

  Picture(Picture&&) noexcept = default;
  Picture& operator=(Picture&&) noexcept = default;
  // Pictures can be large: copies are explicit.
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  Picture Clone() const;

  PictureKind kind() const { return kind_; }
  int width() const { return width_; }
  int height() const { return height_; }
  ChromaSubsampling subsampling() const { return subsampling_; }

  // The 8-bit interleaved samples (or the Y plane) of row y; stride() samples apart.
  uint8_t* row(int y) { return planes_[0].data() + static_cast<size_t>(y) * strides_[0]; }
  const uint8_t* row(int y) const { return planes_[0].data() + static_cast<size_t>(y) * strides_[0]; }
  size_t stride() const { return strides_[0]; }

  // The 16-bit interleaved samples of row y of a 16-bit kind.
  uint16_t* row16(int y) { return samples16_.data() + static_cast<size_t>(y) * strides_[0]; }
  const uint16_t* row16(int y) const { return samples16_.data() + static_cast<size_t>(y) * strides_[0]; }

  // Chroma row cy (already divided by the vertical subsampling) of a YCbCr picture.
  uint8_t* cb_row(int cy) { return planes_[1].data() + static_cast<size_t>(cy) * strides_[1]; }
  const uint8_t* cb_row(int cy) const { return planes_[1].data() + static_cast<size_t>(cy) * strides_[1]; }
  uint8_t* cr_row(int cy) { return planes_[2].data() + static_cast<size_t>(cy) * strides_[1]; }
  const uint8_t* cr_row(int cy) const { return planes_[2].data() + static_cast<size_t>(cy) * strides_[1]; }
  size_t chroma_stride() const { return strides_[1]; }

  const std::array<Rgba8, 256>& palette() const { return palette_; }
  std::array<Rgba8, 256>& palette() { return palette_; }

 private:
  Picture() = default;

  PictureKind kind_ = PictureKind::kRGBA8;
  ChromaSubsampling subsampling_ = ChromaSubsampling::k444;
  int width_ = 0;
  int height_ = 0;
  std::array<size_t, 2> strides_{};             // plane 0, then the two chroma planes
  std::array<std::vector<uint8_t>, 3> planes_;  // 8-bit samples: plane 0 (or Y), Cb, Cr
  std::vector<uint16_t> samples16_;             // the samples of a 16-bit kind
  std::array<Rgba8, 256> palette_{};
};

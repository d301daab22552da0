#include "models/image/webp_stripes.h"

#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "models/image/webp_encode.h"
#include "models/image/webp_lossy.h"

namespace {

// A WebPPicture that frees what libwebp allocated in it.
struct OwnedPicture {
  WebPPicture pic;
  OwnedPicture() {
    if (!WebPPictureInit(&pic)) throw std::bad_alloc();
  }
  ~OwnedPicture() { WebPPictureFree(&pic); }
};

void CopyRows(uint8_t* to, size_t to_stride, const uint8_t* from, int from_stride, size_t width, int rows) {
  for (int r = 0; r < rows; ++r)
    std::memcpy(to + to_stride * static_cast<size_t>(r), from + static_cast<ptrdiff_t>(from_stride) * r,
                width);
}

}  // namespace

int WebPStripeRows(int64_t width) {
  constexpr int64_t kStripeBytes = 4 << 20, kStep = 48;
  const int64_t rows = kStripeBytes / (4 * std::max<int64_t>(width, 1)) / kStep * kStep;
  return static_cast<int>(std::clamp<int64_t>(rows, kStep, kWebPLargestSide + 1));
}

WebPStripes::WebPStripes(int width, int height)
    : width_(width),
      height_(height),
      uv_width_((static_cast<size_t>(width) + 1) / 2),
      uv_height_((static_cast<size_t>(height) + 1) / 2) {
  if (width <= 0 || height <= 0 || width > kWebPLargestSide || height > kWebPLargestSide)
    throw std::bad_alloc();
  // Left uninitialised: every byte is written by Add before Finish reads it.
  y_.reset(new uint8_t[static_cast<size_t>(width) * static_cast<size_t>(height)]);
  u_.reset(new uint8_t[uv_width_ * uv_height_]);
  v_.reset(new uint8_t[uv_width_ * uv_height_]);
}

WebPStripes::~WebPStripes() = default;

bool WebPStripes::Add(const uint8_t* rgba, size_t stride, int rows) {
  if (rgba == nullptr || rows <= 0 || rows > height_ - next_) return false;
  if (rows % 2 != 0 && next_ + rows != height_) return false;
  OwnedPicture stripe;
  stripe.pic.use_argb = 0;
  stripe.pic.width = width_;
  stripe.pic.height = rows;
  if (!WebPPictureImportRGBA(&stripe.pic, rgba, static_cast<int>(stride))) throw std::bad_alloc();
  const WebPPicture& s = stripe.pic;
  const size_t w = static_cast<size_t>(width_);
  CopyRows(y_.get() + w * static_cast<size_t>(next_), w, s.y, s.y_stride, w, rows);
  const size_t uv_first = static_cast<size_t>(next_) / 2, uv_rows = (static_cast<size_t>(rows) + 1) / 2;
  CopyRows(u_.get() + uv_width_ * uv_first, uv_width_, s.u, s.uv_stride, uv_width_,
           static_cast<int>(uv_rows));
  CopyRows(v_.get() + uv_width_ * uv_first, uv_width_, s.v, s.uv_stride, uv_width_,
           static_cast<int>(uv_rows));
  // The importer made an alpha plane for this stripe only if one of its pixels is translucent; the whole
  // picture has one from the first such stripe on, opaque (0xff) in the rows before.
  if (s.a != nullptr && !a_) {
    a_.reset(new uint8_t[w * static_cast<size_t>(height_)]);
    std::memset(a_.get(), 0xff, w * static_cast<size_t>(next_));
  }
  if (a_) {
    uint8_t* to = a_.get() + w * static_cast<size_t>(next_);
    if (s.a != nullptr)
      CopyRows(to, w, s.a, s.a_stride, w, rows);
    else
      std::memset(to, 0xff, w * static_cast<size_t>(rows));
  }
  next_ += rows;
  return true;
}

Result<std::vector<uint8_t>> WebPStripes::Finish(const EncoderGrowth& growth) {
  if (next_ != height_) return Error{kWebPEncodingFailed};
  // The picture WebPEncodeRGBA's importer makes, its planes ours (laid out as libwebp lays out its own).
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) return Error{kWebPEncodingFailed};
  pic.use_argb = 0;
  pic.width = width_;
  pic.height = height_;
  pic.colorspace = a_ ? WEBP_YUV420A : WEBP_YUV420;
  pic.y = y_.get();
  pic.u = u_.get();
  pic.v = v_.get();
  pic.y_stride = width_;
  pic.uv_stride = static_cast<int>(uv_width_);
  if (a_) {
    pic.a = a_.get();
    pic.a_stride = width_;
  }
  // (Nothing of libwebp's is left in pic to free.)
  Result<std::vector<uint8_t>> webp = EncodeLossyPicture(&pic, growth);
  y_.reset();
  u_.reset();
  v_.reset();
  a_.reset();
  return webp;
}

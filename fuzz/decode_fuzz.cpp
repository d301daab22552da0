// Every decoder through the format detection: any bytes give a picture or an error, never a crash. The same
// bytes decoded band by band (bands of one decoder unit) give the same error, or bands that cover the picture
// in order and whose every row reads through the working form.
#include <cstdlib>
#include <vector>

#include "fuzz/picture_check.h"
#include "models/image/decode/decode.h"
#include "models/picture/working_form.h"

namespace {

class ReadEveryRow : public BandSink {
 public:
  uint64_t Begin(int width, int height, PictureKind kind) override {
    if (begun_ || width <= 0 || height <= 0) std::abort();
    begun_ = true;
    height_ = height;
    kind_ = kind;
    row_.resize(static_cast<size_t>(width) * 4);
    return 1;
  }
  void Take(const Picture& band, int first, int rows) override {
    if (!begun_ || first != next_ || rows <= 0 || first + rows > height_ || band.kind() != kind_)
      std::abort();
    if (rows > band.height()) std::abort();
    for (int y = 0; y < rows; ++y) ReadRow(band, y, 0, band.width(), row_.data());
    next_ = first + rows;
  }
  bool Complete() const { return next_ == height_; }

 private:
  bool begun_ = false;
  int height_ = 0, next_ = 0;
  PictureKind kind_ = PictureKind::kRGBA8;
  std::vector<uint8_t> row_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decoded decoded = Decode({data, size});
  if (decoded.picture.has_value() == decoded.error.has_value()) std::abort();
  if (decoded.format != DetectFormat({data, size})) std::abort();
  if (decoded.picture) CheckDecodedPicture(*decoded.picture);

  ReadEveryRow bands;
  const DecodedBands banded = DecodeInBands({data, size}, bands);
  if (banded.format != decoded.format || banded.error.has_value() != decoded.error.has_value()) std::abort();
  if (banded.error && banded.error->message() != decoded.error->message()) std::abort();
  if (!banded.error && !bands.Complete()) std::abort();
  return 0;
}

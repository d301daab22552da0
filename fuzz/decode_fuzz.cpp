// Every decoder through the format detection: any bytes give a picture or an error, never a crash.
#include <cstdlib>

#include "fuzz/picture_check.h"
#include "models/image/decode/decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decoded decoded = Decode({data, size});
  if (decoded.picture.has_value() == decoded.error.has_value()) std::abort();
  if (decoded.format != DetectFormat({data, size})) std::abort();
  if (decoded.picture) CheckDecodedPicture(*decoded.picture);
  return 0;
}

// The BMP decoder alone (our own code end to end, so every branch is worth reaching).
#include "fuzz/picture_check.h"
#include "models/image/decode/format_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Result<Picture> picture = DecodeBmp({data, size});
  if (picture.ok()) CheckDecodedPicture(*picture);
  return 0;
}

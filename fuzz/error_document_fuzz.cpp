// The bucket's XML error document reader: any text gives a document or nothing.
#include <string_view>

#include "models/oss/error_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)ParseErrorDocument(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

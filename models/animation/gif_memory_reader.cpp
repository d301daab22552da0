#include "models/animation/gif_memory_reader.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies min(length, bytes left) bytes from the read position on and returns that count (0 at the end).
int ReadFromMemory(GifFileType* gif, GifByteType* out, int length) {
  auto* input = static_cast<GifMemoryInput*>(gif->UserData);
  if (length <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(length), input->data.size() - input->pos);
  if (n > 0) std::memcpy(out, input->data.data() + input->pos, n);
  input->pos += n;
  return static_cast<int>(n);
}

}  // namespace

void GifFileCloser::operator()(GifFileType* gif) const {
  int error = 0;
  DGifCloseFile(gif, &error);
}

GifFilePtr OpenGifFromMemory(GifMemoryInput& input) {
  int error = 0;
  return GifFilePtr(DGifOpen(&input, ReadFromMemory, &error));
}

void ForgetSavedImages(GifFileType* gif) {
  GifFreeSavedImages(gif);
  gif->SavedImages = nullptr;
  gif->ImageCount = 0;
}

/*
 * Decodes extension blocks in which byte 0 is the size and the data starts at byte 1.
 */
#include "models/animation/gif_extensions.h"

#include <cstring>

void ApplyGraphicControl(const GifByteType* block, PendingFrame& pending) {
  if (block[0] != 4) return;
  // The delay is little-endian in hundredths of a second: bytes 44 and 1 give 300, so 3000 ms.
  pending.duration_ms = (block[2] | block[3] << 8) * 10;
  switch ((block[1] >> 2) & 7) {
    case 2:
      pending.disposal = Disposal::kBackground;
      break;
    case 3:
      pending.disposal = Disposal::kRestorePrevious;
      break;
    default:
      pending.disposal = Disposal::kNone;
  }
  pending.transparent_index = (block[1] & 1) ? block[4] : -1;
}

bool IsLoopCountExtension(const GifByteType* block) {
  return block[0] == 11 &&
         (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
}

Result<int> ReadLoopCount(GifFileType* gif) {
  GifByteType* block = nullptr;
  // At least three data bytes are needed, as block[3] is read below.
  if (DGifGetExtensionNext(gif, &block) == GIF_ERROR || block == nullptr || block[0] < 3 || block[1] != 1) {
    return Error{"GIFReadLoopCount error"};
  }
  return block[2] | block[3] << 8;
}

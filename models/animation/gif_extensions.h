// The GIF extensions that shape an animation: graphic control (duration, disposal, transparent index)
// and the application extension that carries the loop count.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <optional>

#include "platform/core/result.h"

enum class Disposal { kNone, kBackground, kRestorePrevious };

// What the latest graphic control extension said about the next image.
struct PendingFrame {
  int duration_ms = 0;
  Disposal disposal = Disposal::kNone;
  int transparent_index = -1;  // -1: none
};

// Applies a graphic control block (counted from its size byte) to `pending`; a block whose size byte
// is not 4 changes nothing.
void ApplyGraphicControl(const GifByteType* block, PendingFrame& pending);

// True for the first block of a NETSCAPE2.0 or ANIMEXTS1.0 application extension.
bool IsLoopCountExtension(const GifByteType* block);

// Reads the loop sub-block that follows a loop-count extension's first block.
Result<int> ReadLoopCount(GifFileType* gif);

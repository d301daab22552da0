// Two pixel-copy helpers that libwebp exports from its utilities but does not declare in its public
// headers.
#pragma once

#include <webp/encode.h>

#include <cstdint>

extern "C" {
// Copies `height` rows of `width` bytes between planes with the given strides (in bytes).
void WebPCopyPlane(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width, int height);
// Copies all pixels of `src` into `dst`, which has the same size and colour mode.
void WebPCopyPixels(const WebPPicture* src, WebPPicture* dst);
}

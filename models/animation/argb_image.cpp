/*
 * Copies a picture's pixels into an image of its own, which no longer depends on the WebPPicture.
 */
#include "models/animation/argb_image.h"

#include <cstring>

std::shared_ptr<const ArgbImage> CopyArgbImage(const WebPPicture& picture) {
  auto image = std::make_shared<ArgbImage>();
  image->width = picture.width;
  image->height = picture.height;
  image->pixels.resize(static_cast<size_t>(picture.width) * picture.height);
  for (int y = 0; y < picture.height; ++y) {
    // Row by row, because the source stride may exceed the width while the copy is packed.
    std::memcpy(image->pixels.data() + static_cast<size_t>(y) * picture.width,
                picture.argb + static_cast<size_t>(y) * picture.argb_stride,
                sizeof(uint32_t) * picture.width);
  }
  return image;
}

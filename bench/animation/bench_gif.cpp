/*
 * Computes each pixel from its position and the frame number alone, so the picture content is the
 * same on every run, and passes the frames to one GifBuilder whose finished bytes are returned.
 */
#include "bench/animation/bench_gif.h"

#include "tests/animation/gif_builder.h"

std::vector<uint8_t> MakeBenchGif(int frames, int width, int height) {
  std::vector<Rgb> palette;
  for (int i = 0; i < 256; ++i) {
    palette.push_back(
        {static_cast<uint8_t>(i), static_cast<uint8_t>((i * 5) & 0xFF), static_cast<uint8_t>(255 - i)});
  }
  GifBuilder gif(width, height, palette, 0);
  gif.Loop(0);
  for (int f = 0; f < frames; ++f) {
    GifImage image{0, 0, width, height};
    image.indices.resize(static_cast<size_t>(width) * height);
    // At width 320 the sprite's left edge runs from 0 to 271 and then wraps: frame 39 gives 273 %
    // 272 = 1. A width of 48 or a height of 100 would divide by zero.
    const int sprite_x = (f * 7) % (width - 48), sprite_y = 40 + (f * 3) % (height - 100);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        int index = ((x / 8) * 3 + (y / 8) * 5) % 64;                        // background tiles
        if (y >= height - 32) index = 64 + ((x + f * 5) * 7 / 16 + y) % 64;  // ticker band
        const int dx = x - sprite_x, dy = y - sprite_y;
        if (dx >= 0 && dx < 48 && dy >= 0 && dy < 48 && (dx - 24) * (dx - 24) + (dy - 24) * (dy - 24) < 576) {
          index = 128 + ((dx + dy + f) % 96);  // sprite
        }
        image.indices[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(index);
      }
    }
    gif.Control(4).Image(image);
  }
  return gif.Trailer().bytes();
}

#include "tests/animation/gif_corpus.h"

#include "tests/animation/gif_builder.h"

namespace {

// A small deterministic generator, so the corpus is the same on every run.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  uint32_t Next(uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }

 private:
  uint32_t state_;
};

std::vector<Rgb> Palette(int count) {
  std::vector<Rgb> colors;
  for (int i = 0; i < count; ++i) {
    colors.push_back(
        {static_cast<uint8_t>(i * 37), static_cast<uint8_t>(255 - i * 11), static_cast<uint8_t>(i * 91)});
  }
  return colors;
}

GifImage Noise(Random& random, int left, int top, int width, int height, int colors, int density = 100,
               int background = 0) {
  GifImage image{left, top, width, height};
  for (int i = 0; i < width * height; ++i) {
    image.indices.push_back(static_cast<uint8_t>(
        random.Next(100) < static_cast<uint32_t>(density) ? random.Next(colors) : background));
  }
  return image;
}

// A disc of colour `index` (the rest transparent index `clear`) in a size x size image at (left, top).
GifImage Disc(int left, int top, int size, int index, int clear) {
  GifImage image{left, top, size, size};
  const int r = size / 2;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int dx = x - r, dy = y - r;
      image.indices.push_back(static_cast<uint8_t>(dx * dx + dy * dy < r * r ? index + (x + y) % 3 : clear));
    }
  }
  return image;
}

}  // namespace

std::vector<CorpusGif> MakeGifCorpus() {
  std::vector<CorpusGif> corpus;
  const auto palette = Palette(16);

  {  // One opaque frame of an odd size: the still replaces the animation.
    Random random(1);
    corpus.push_back({"one opaque frame",
                      GifBuilder(23, 17, palette).Image(Noise(random, 0, 0, 23, 17, 6)).Trailer().bytes()});
  }
  {  // One small frame at an odd offset on a larger transparent canvas.
    Random random(2);
    corpus.push_back({"one partial frame", GifBuilder(31, 21, palette)
                                               .Control(5, 0, 15)
                                               .Image(Noise(random, 7, 5, 9, 8, 5))
                                               .Trailer()
                                               .bytes()});
  }
  {  // Every disposal method, partial frames at odd offsets, transparent holes; two key-frame windows.
    Random random(3);
    GifBuilder gif(33, 27, palette, 2);
    gif.Loop(0).Control(4).Image(Noise(random, 0, 0, 33, 27, 8));
    for (int f = 0; f < 36; ++f) {
      const int w = 3 + random.Next(14), h = 3 + random.Next(12);
      const int x = random.Next(33 - w + 1), y = random.Next(27 - h + 1);
      gif.Control(1 + random.Next(9), random.Next(4), f % 3 == 0 ? 15 : -1)
          .Image(Noise(random, x, y, w, h, 16, 70, 15));
    }
    corpus.push_back({"disposals and offsets", gif.Trailer().bytes()});
  }
  {  // A sprite moving over a transparent canvas, disposed to the background after each frame: the
     // disposed rectangle wins, and it depends on the key-frame choices before it.
    GifBuilder gif(40, 30, palette, 0);
    gif.Loop(3);
    for (int f = 0; f < 44; ++f) {
      gif.Control(3, 2, 15).Image(Disc((f * 5) % 30, (f * 3) % 20, 10, 1 + f % 12, 15));
    }
    corpus.push_back({"sprite over transparency", gif.Trailer().bytes()});
  }
  {  // Sprites left behind (kept) and restored, over an opaque background.
    Random random(4);
    GifBuilder gif(36, 36, palette, 0);
    gif.Control(2).Image(Noise(random, 0, 0, 36, 36, 4));
    for (int f = 0; f < 30; ++f) {
      gif.Control(2, f % 2 ? 3 : 1, 15).Image(Disc(random.Next(26), random.Next(26), 10, 4 + f % 9, 15));
    }
    corpus.push_back({"kept and restored sprites", gif.Trailer().bytes()});
  }
  {  // Full-canvas noise of changing density: the key-frame penalty goes up and down within a window.
    Random random(5);
    GifBuilder gif(20, 20, palette, 0);
    for (int f = 0; f < 40; ++f) {
      const int density = static_cast<int>(random.Next(100));
      gif.Control(1).Image(Noise(random, 0, 0, 20, 20, 2 + f % 14, density));
    }
    corpus.push_back({"noise of changing density", gif.Trailer().bytes()});
  }
  {  // Runs of identical frames (dropped, their time going to the frame before) and frames that change
     // only where the previous frame was transparent.
    Random random(6);
    GifBuilder gif(18, 14, palette, 1);
    gif.Control(5, 0, 15).Image(Noise(random, 0, 0, 18, 14, 6, 60, 15));
    for (int f = 0; f < 30; ++f) {
      if (f % 4 == 1) {
        for (int k = 0; k < 3; ++k) gif.Control(2).Fill(0, 0, 1, 1, 3).Control(2).Fill(0, 0, 1, 1, 3);
      } else {
        gif.Control(3, 0, 15).Image(Noise(random, random.Next(9), random.Next(7), 9, 7, 10, 50, 15));
      }
    }
    corpus.push_back({"identical frames", gif.Trailer().bytes()});
  }
  {  // Many small frames: seven key-frame windows.
    Random random(7);
    GifBuilder gif(12, 10, palette, 0);
    for (int f = 0; f < 130; ++f) {
      gif.Control(1 + f % 3, f % 5 == 4 ? 2 : 0)
          .Image(Noise(random, random.Next(6), random.Next(5), 6, 5, 16, 80));
    }
    corpus.push_back({"130 frames", gif.Trailer().bytes()});
  }
  {  // Unchanged frames of the longest delay: a frame's time overflows and 1x1 blank frames take it.
    Random random(8);
    GifBuilder gif(10, 8, palette, 0);
    for (int f = 0; f < 24; ++f) {
      gif.Control(7).Image(Noise(random, 0, 0, 10, 8, 5, 30));
      if (f % 6 == 2) {
        for (int k = 0; k < 30; ++k)
          gif.Control(65535).Fill(0, 0, 1, 1, 0).Control(65535).Fill(0, 0, 1, 1, 0);
      }
    }
    corpus.push_back({"durations past a frame's range", gif.Trailer().bytes()});
  }
  {  // The last frame ends past the largest timestamp: it lasts the average of the others.
    GifBuilder gif(1, 1, palette);
    for (int i = 0; i < 3277; ++i) gif.Control(65535).Fill(0, 0, 1, 1, i % 500 == 0 ? 1 : 0);
    corpus.push_back({"end past the timestamps' range", gif.Trailer().bytes()});
  }
  {  // Interlaced frames with local colour maps, the first at an odd offset on a zero-sized screen.
    Random random(9);
    GifBuilder gif(0, 0, palette);
    GifImage first = Noise(random, 3, 3, 15, 11, 4);
    first.interlace = true;
    first.local_colors = Palette(4);
    gif.Control(2).Image(first);
    for (int f = 0; f < 12; ++f) {
      GifImage image = Noise(random, random.Next(8), random.Next(5), 7, 6, 8);
      image.interlace = f % 2 == 0;
      image.local_colors = Palette(8);
      gif.Control(2).Image(image);
    }
    corpus.push_back({"interlaced with local maps", gif.Trailer().bytes()});
  }
  return corpus;
}

std::vector<uint8_t> RegionsGif(int side, int frames, int box) {
  std::vector<Rgb> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(i * 7), uint8_t(i * 13)};
  GifBuilder gif(side, side, palette);
  std::vector<uint8_t> first(static_cast<size_t>(side) * side);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      first[static_cast<size_t>(y) * side + x] = (y * 8 / side) * 8 + x * 8 / side;
  gif.Control(5).Image(GifImage(0, 0, side, side, std::move(first)));
  for (int f = 1; f < frames; ++f) {
    gif.Control(5).Image(
        GifImage((f * 13) % (side - box), (f * 29) % (side - box), box, box,
                 std::vector<uint8_t>(static_cast<size_t>(box) * box, static_cast<uint8_t>(f * 5))));
  }
  return gif.Trailer().bytes();
}

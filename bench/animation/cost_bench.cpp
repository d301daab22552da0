// CPU seconds of one GIF conversion against what the walk of its blocks counts (canvas x frames, and the
// frames' summed rectangles), for GIFs of a few shapes and contents; and the walk's own time on 64 MiB
// inputs. It gives the figures the cost class of an animation is set from (models/image/work_cost.h).
//
//   animation_cost_bench [-r repeats]          (default: 3; each row shows its fastest run)
//
// Conversions run on the calling thread with no pool, as under load (no helpers, no speculative
// encodes); CPU is the process's user + system time over the conversion (libwebp's second trial thread
// included).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/animation/process_cpu.h"
#include "models/animation/encoder_tuning.h"
#include "models/animation/gif_frame_walk.h"
#include "tests/animation/gif_builder.h"

namespace {

std::vector<Rgb> Palette() {
  std::vector<Rgb> colors;
  for (int i = 0; i < 256; ++i) {
    colors.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i * 5), static_cast<uint8_t>(255 - i)});
  }
  return colors;
}

enum class Content { kNoise, kFlat, kSprite };

// `frames` images of `rect` x `rect` pixels (0: the whole canvas) moving over a `width` x `height` canvas.
std::vector<uint8_t> MakeGif(int width, int height, int frames, int rect, Content content) {
  GifBuilder gif(width, height, Palette(), 0);
  uint32_t seed = 12345;
  for (int f = 0; f < frames; ++f) {
    const int w = rect == 0 ? width : rect, h = rect == 0 ? height : rect;
    const int left = rect == 0 ? 0 : (f * 7) % (width - w + 1),
              top = rect == 0 ? 0 : (f * 3) % (height - h + 1);
    GifImage image{left, top, w, h};
    image.indices.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t index = 0;
        if (content == Content::kNoise) {
          seed = seed * 1103515245 + 12345;
          index = static_cast<uint8_t>((seed >> 16) & 15);
        } else if (content == Content::kFlat) {
          index = static_cast<uint8_t>(f % 2);
        } else {
          const int dx = x - (f * 5) % w, dy = y - h / 2;
          index =
              static_cast<uint8_t>(dx * dx + dy * dy < h * h / 16 ? 128 + (f % 64) : ((x / 8 + y / 8) % 32));
        }
        image.indices[static_cast<size_t>(y) * w + x] = index;
      }
    }
    gif.Control(4).Image(image);
  }
  return gif.Trailer().bytes();
}

struct Case {
  const char* name;
  int width, height, frames, rect;
  Content content;
};

}  // namespace

int main(int argc, char** argv) {
  int repeats = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-r" && i + 1 < argc) repeats = std::max(1, std::atoi(argv[++i]));
  }
  const Case cases[] = {
      {"flat", 16, 16, 200, 0, Content::kFlat},
      {"noise", 16, 16, 200, 0, Content::kNoise},
      {"noise", 64, 64, 20, 0, Content::kNoise},
      {"noise", 64, 64, 200, 0, Content::kNoise},
      {"noise, 8x8 rects", 64, 64, 200, 8, Content::kNoise},
      {"noise", 256, 256, 10, 0, Content::kNoise},
      {"flat", 64, 64, 200, 0, Content::kFlat},
      {"flat", 256, 256, 50, 0, Content::kFlat},
      {"sprite", 128, 96, 100, 0, Content::kSprite},
      {"sprite", 320, 240, 40, 0, Content::kSprite},
      {"sprite, 32x32 rects", 320, 240, 100, 32, Content::kSprite},
      {"sprite", 1000, 1000, 2, 0, Content::kSprite},
      {"flat", 2000, 2000, 1, 0, Content::kFlat},
  };
  std::printf("%-20s %9s %6s %12s %12s %8s %16s\n", "GIF", "canvas", "frames", "canvas*fr", "sum rects",
              "cpu s", "us/(canvas*fr)");
  for (const Case& c : cases) {
    const std::vector<uint8_t> gif = MakeGif(c.width, c.height, c.frames, c.rect, c.content);
    const auto walk = WalkGifFrames(gif);
    if (!walk) return 1;
    double best = 1e9;
    for (int r = 0; r < repeats; ++r) {
      const double start = CpuSeconds();
      auto webp = ConvertGifTuned(gif, {}, static_cast<ComputePool*>(nullptr));
      if (!webp.ok()) {
        std::fprintf(stderr, "%s: %s\n", c.name, webp.error().text.c_str());
        return 1;
      }
      best = std::min(best, CpuSeconds() - start);
    }
    const uint64_t canvas_frames = walk->CanvasPixels() * walk->frames;
    const uint64_t sum_rects =
        c.rect == 0 ? canvas_frames : uint64_t{static_cast<uint32_t>(c.rect * c.rect)} * walk->frames;
    std::printf("%-20s %4dx%-4d %6llu %12llu %12llu %8.3f %16.3f\n", c.name, c.width, c.height,
                static_cast<unsigned long long>(walk->frames), static_cast<unsigned long long>(canvas_frames),
                static_cast<unsigned long long>(sum_rects), best, best * 1e6 / canvas_frames);
  }
  // The walk alone, on inputs of the largest body a download may have.
  constexpr size_t kBody = 64 << 20;
  std::vector<uint8_t> comments = GifBuilder(64, 64, Palette(), 0).bytes();
  while (comments.size() + 260 < kBody) {
    comments.insert(comments.end(), {0x21, 0xFE});
    for (int i = 0; i < 4; ++i) {
      comments.push_back(60);
      comments.insert(comments.end(), 60, 'c');
    }
    comments.push_back(0);
  }
  const std::vector<uint8_t> one = GifBuilder(64, 64, Palette(), 0).Fill(3, 3, 1, 1, 1).bytes();
  const std::vector<uint8_t> image(
      one.begin() + static_cast<long>(GifBuilder(64, 64, Palette(), 0).bytes().size()), one.end());
  std::vector<uint8_t> frames = GifBuilder(64, 64, Palette(), 0).bytes();
  while (frames.size() + image.size() < kBody) frames.insert(frames.end(), image.begin(), image.end());
  for (const auto* input : {&comments, &frames}) {
    double best = 1e9;
    uint64_t counted = 0;
    for (int r = 0; r < repeats; ++r) {
      const auto start = std::chrono::steady_clock::now();
      counted = WalkGifFrames(*input)->frames;
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("walk of %zu MiB of %s: %.1f ms (%llu frames)\n", input->size() >> 20,
                input == &comments ? "comment blocks" : "1x1 images", best * 1e3,
                static_cast<unsigned long long>(counted));
  }
  return 0;
}

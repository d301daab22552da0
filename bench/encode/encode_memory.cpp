// What libwebp's lossy encoder at quality 100 holds while it encodes, per output pixel: every heap block the
// process asks for is counted (malloc and its kin are wrapped here), and the peak of the live bytes between
// the start and the end of one encode is reported, with the large blocks alive at that peak.
//
//   encode_memory noise WIDTH HEIGHT opaque|alpha|noisyalpha [rgba|stripes]
//   encode_memory file PATH WIDTH HEIGHT opaque|alpha|noisyalpha [rgba|stripes]   (WIDTH HEIGHT 0 0: its own
//   size;
//                                                                        else a plain resize to them)
//   encode_memory convert FILE WIDTH HEIGHT FIT old|new                  (the service's conversion path)
// rgba (the default): WebPEncodeRGBA on the whole picture; stripes: the service's stripe encoder, fed the
// same picture 64 rows at a time. "alpha" gives the picture a translucent horizontal ramp, "noisyalpha"
// alpha of hashed noise.
// Prints: pixels, peak bytes, bytes per pixel, the WebP's size, the peak RSS (VmHWM) in MiB, then the large
// blocks (>= 1 MiB) alive at the peak.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <webp/encode.h>

#include <optional>

#include "models/image/decode/decode.h"
#include "models/image/still_convert.h"
#include "models/image/webp_encode.h"
#include "models/image/webp_stripes.h"
#include "models/picture/band_sink.h"
#include "models/resample/band_resample.h"
#include "models/resample/resample.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

// The live bytes (usable sizes), their peak since Reset, and the large blocks: a fixed table, since these
// counters run inside malloc.
constexpr size_t kLarge = 1 << 20;
constexpr int kSlots = 4096;
struct Block {
  void* p;
  size_t size;
};
Block live_large[kSlots];
Block at_peak[kSlots];
int64_t live = 0, peak = 0, peak_snapshot = 0, base = 0;
bool tracking = false;

void Added(void* p) {
  if (p == nullptr) return;
  const size_t size = malloc_usable_size(p);
  live += static_cast<int64_t>(size);
  if (size >= kLarge)
    for (auto& b : live_large)
      if (b.p == nullptr) {
        b = {p, size};
        break;
      }
  if (live > peak) {
    peak = live;
    // A new snapshot only every MiB of growth: the table copy is not free.
    if (tracking && peak - peak_snapshot >= static_cast<int64_t>(kLarge) / 4) {
      std::memcpy(at_peak, live_large, sizeof at_peak);
      peak_snapshot = peak;
    }
  }
}

void Removed(void* p) {
  if (p == nullptr) return;
  const size_t size = malloc_usable_size(p);
  live -= static_cast<int64_t>(size);
  if (size >= kLarge)
    for (auto& b : live_large)
      if (b.p == p) {
        b = {nullptr, 0};
        break;
      }
}

void Reset() {
  base = peak = live;
  peak_snapshot = 0;
  std::memcpy(at_peak, live_large, sizeof at_peak);
  tracking = true;
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  Added(p);
  return p;
}
void* calloc(size_t n, size_t m) {
  void* p = __libc_calloc(n, m);
  Added(p);
  return p;
}
void* realloc(void* old, size_t n) {
  Removed(old);
  void* p = __libc_realloc(old, n);
  Added(p != nullptr ? p : (n == 0 ? nullptr : old));
  return p;
}
void free(void* p) {
  Removed(p);
  __libc_free(p);
}
int posix_memalign(void** out, size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  if (p == nullptr) return ENOMEM;
  Added(p);
  *out = p;
  return 0;
}
void* aligned_alloc(size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  Added(p);
  return p;
}
void* memalign(size_t align, size_t n) {
  void* p = __libc_memalign(align, n);
  Added(p);
  return p;
}
}

namespace {

int Fail(const std::string& text) {
  std::fprintf(stderr, "encode_memory: %s\n", text.c_str());
  return 1;
}

long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

WorkingPicture Noise(int width, int height) {
  WorkingPicture out(width, height);
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (auto& v : out.pixels) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    v = static_cast<uint8_t>(state);
  }
  for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  return out;
}

Result<WorkingPicture> FromFile(const char* path, int64_t width, int64_t height) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Decoded decoded = Decode(bytes);
  if (!decoded.picture) return Error{std::string(path) + ": cannot decode"};
  WorkingPicture out = width == 0 && height == 0 ? Copy(*decoded.picture, nullptr)
                                                 : Resize(*decoded.picture, width, height, nullptr);
  if (out.empty()) return Error{"bad size"};
  return out;
}

// The encode as it was before the stripes: WebPEncodeRGBA with libwebp's memory writer, then a copy.
Result<std::vector<uint8_t>> OldEncode(const uint8_t* rgba, int width, int height, size_t stride) {
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeRGBA(rgba, width, height, static_cast<int>(stride), 100.0f, &out);
  if (size == 0) return Error{"WebPEncodeRGBA failed"};
  std::vector<uint8_t> bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

// The service's conversion of a file, decoded in bands: "new" through StillConversion (stripes into the
// encoder), "old" as before (the whole RGBA result, then OldEncode). The peak counts from before the decode.
int Convert(const char* path, int64_t width, int64_t height, const char* fit, bool old) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Reset();
  size_t webp_bytes = 0;
  std::string failed;  // the encode's error: the peak up to it is still told
  if (old) {
    struct Whole : BandSink {
      int64_t w = 0, h = 0;
      const char* fit = "";
      std::optional<BandResampler> r;
      uint64_t Begin(int width, int height, PictureKind) override {
        r.emplace(ChooseStillOperation(width, height, w, h, ParseFit(fit)).plan, nullptr);
        return r->TakesBands() ? kStillBandBytes : 0;
      }
      void Take(const Picture& band, int first, int rows) override { r->Take(band, first, rows); }
    } sink;
    sink.w = width;
    sink.h = height;
    sink.fit = fit;
    const DecodedBands decoded = DecodeInBands(bytes, sink);
    if (decoded.error) return Fail(decoded.error->text);
    const WorkingPicture out = sink.r->Finish();
    Result<std::vector<uint8_t>> webp = OldEncode(out.pixels.data(), out.width, out.height, out.stride());
    if (!webp) failed = webp.error().text;
    webp_bytes = webp ? webp->size() : 0;
  } else {
    StillConversion conversion(StillPlan({width, height, ParseFit(fit)}), nullptr);
    const DecodedBands decoded = DecodeInBands(bytes, conversion);
    if (decoded.error) return Fail(decoded.error->text);
    Result<std::vector<uint8_t>> webp = conversion.Finish();
    if (!webp) failed = webp.error().text;
    webp_bytes = webp ? webp->size() : 0;
  }
  tracking = false;
  std::printf("%s %s %s %s: peak %lld B from the decode on; webp %zu B; VmHWM %ld MiB\n", path,
              std::to_string(width).c_str(), std::to_string(height).c_str(), old ? "old" : "new",
              static_cast<long long>(peak - base), webp_bytes, PeakRssKiB() >> 10);
  if (!failed.empty()) std::printf("  (failed: %s)\n", failed.c_str());
  for (const auto& b : at_peak)
    if (b.p != nullptr) std::printf("  block %zu B\n", b.size);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  if (kind == "convert" && argc == 7)
    return Convert(argv[2], std::atoll(argv[3]), std::atoll(argv[4]), argv[5], std::string(argv[6]) == "old");
  const int first = kind == "file" ? 3 : 2;  // the first of WIDTH HEIGHT ...
  if ((kind != "noise" && kind != "file") || argc < first + 3) {
    std::fprintf(stderr,
                 "usage: encode_memory noise WIDTH HEIGHT opaque|alpha [rgba|stripes]\n"
                 "       encode_memory file PATH WIDTH HEIGHT opaque|alpha [rgba|stripes]\n");
    return 2;
  }
  const int64_t width = std::atoll(argv[first]), height = std::atoll(argv[first + 1]);
  const bool noisy_alpha = std::string(argv[first + 2]) == "noisyalpha";
  const bool alpha = noisy_alpha || std::string(argv[first + 2]) == "alpha";
  const bool stripes = argc > first + 3 && std::string(argv[first + 3]) == "stripes";
  WorkingPicture picture;
  if (kind == "noise") {
    picture = Noise(static_cast<int>(width), static_cast<int>(height));
  } else {
    Result<WorkingPicture> read = FromFile(argv[2], width, height);
    if (!read) return Fail(read.error().text);
    picture = std::move(*read);
  }
  if (alpha)
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x)
        picture.row(y)[4 * x + 3] =
            noisy_alpha ? static_cast<uint8_t>((x * 2654435761u ^ y * 40503u) >> 13)
                        : static_cast<uint8_t>(64 + 191 * static_cast<int64_t>(x) / picture.width);

  Reset();
  size_t webp_bytes = 0;
  if (stripes) {
    WebPStripes encoder(picture.width, picture.height);
    for (int y = 0; y < picture.height; y += 64) {
      const int rows = std::min(64, picture.height - y);
      if (!encoder.Add(picture.row(y), picture.stride(), rows)) return Fail("stripe refused");
    }
    Result<std::vector<uint8_t>> webp = encoder.Finish();
    if (!webp) return Fail(webp.error().text);
    webp_bytes = webp->size();
  } else {
    Result<std::vector<uint8_t>> webp =
        OldEncode(picture.pixels.data(), picture.width, picture.height, picture.stride());
    if (!webp) return Fail(webp.error().text);
    webp_bytes = webp->size();
  }
  tracking = false;
  // The peak above what was live before the encode (the input picture, which stays outside).
  const int64_t held = peak - base;
  const double pixels = static_cast<double>(picture.width) * picture.height;
  std::printf("%dx%d %s %s: peak %lld B above the input, %.2f B/px; webp %zu B (%.2f B/px); VmHWM %ld MiB\n",
              picture.width, picture.height, argv[first + 2], stripes ? "stripes" : "rgba",
              static_cast<long long>(held), static_cast<double>(held) / pixels, webp_bytes,
              static_cast<double>(webp_bytes) / pixels, PeakRssKiB() >> 10);
  for (const auto& b : at_peak)
    if (b.p != nullptr && b.p != picture.pixels.data())
      std::printf("  block %zu B (%.2f B/px)\n", b.size, static_cast<double>(b.size) / pixels);
  return 0;
}

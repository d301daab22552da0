// The unavoidable work of one still request, timed on one thread with nothing else around it: decode the
// file, resample it with our resampler (the plan the service would choose) and encode with WebPEncodeRGBA
// at quality 100. The end-to-end benchmark divides the service's CPU time per request by this.
//
//   e2e_floor time FILE WIDTH HEIGHT FIT REPEATS   -> "decode_ms resample_ms encode_ms total_ms webp_bytes"
//                                                     (thread CPU time, the mean over the repeats after one
//                                                     unmeasured warm-up: the service's figure is a mean too)
//   e2e_floor make FILE WIDTH HEIGHT OUT.jpg        -> FILE resized to WIDTH x HEIGHT, written as a JPEG
//                                                     (quality 90, 4:2:0) for the picture-size series
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "models/image/decode/decode.h"
#include "models/image/fit.h"
#include "models/image/still_convert.h"
#include "models/image/webp_encode.h"
#include "models/resample/resample.h"

namespace {

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

int Fail(const std::string& text) {
  std::fprintf(stderr, "e2e_floor: %s\n", text.c_str());
  return 1;
}

int Time(const char* file, int64_t width, int64_t height, const char* fit, int repeats) {
  const std::vector<uint8_t> bytes = ReadFile(file);
  double decode_ms = 0, resample_ms = 0, encode_ms = 0;
  size_t webp_bytes = 0;
  for (int r = -1; r < repeats; ++r) {
    const double t0 = CpuMs();
    Decoded decoded = Decode(bytes);
    if (!decoded.picture) return Fail(std::string(file) + ": " + (decoded.error ? decoded.error->text : "?"));
    const Picture& picture = *decoded.picture;
    const double t1 = CpuMs();
    const StillOperation op =
        ChooseStillOperation(picture.width(), picture.height(), width, height, ParseFit(fit));
    // The same shortcut the service takes: straight RGBA at its own size is encoded as it is.
    const bool as_is = op.unchanged && picture.kind() == PictureKind::kRGBA8;
    WorkingPicture out;
    if (!as_is) out = Resample(picture, op.plan, nullptr);
    const double t2 = CpuMs();
    Result<std::vector<uint8_t>> webp =
        as_is ? EncodeWebP(picture.row(0), picture.width(), picture.height(), picture.stride())
              : EncodeWebP(out.pixels.data(), out.width, out.height, out.stride());
    const double t3 = CpuMs();
    if (!webp) return Fail(webp.error().text);
    webp_bytes = webp->size();
    if (r < 0) continue;  // the warm-up
    decode_ms += (t1 - t0) / repeats;
    resample_ms += (t2 - t1) / repeats;
    encode_ms += (t3 - t2) / repeats;
  }
  std::printf("%.3f %.3f %.3f %.3f %zu\n", decode_ms, resample_ms, encode_ms,
              decode_ms + resample_ms + encode_ms, webp_bytes);
  return 0;
}

int Make(const char* file, int64_t width, int64_t height, const char* out_path) {
  const std::vector<uint8_t> bytes = ReadFile(file);
  Decoded decoded = Decode(bytes);
  if (!decoded.picture) return Fail(std::string(file) + ": cannot decode");
  const WorkingPicture out = Resize(*decoded.picture, width, height, nullptr);
  if (out.empty()) return Fail("bad size");
  FILE* f = std::fopen(out_path, "wb");
  if (f == nullptr) return Fail(std::string("cannot write ") + out_path);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(out.width);
  c.image_height = static_cast<JDIMENSION>(out.height);
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(out.row(static_cast<int>(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "time" && argc == 7)
    return Time(argv[2], std::atoll(argv[3]), std::atoll(argv[4]), argv[5], std::max(1, std::atoi(argv[6])));
  if (mode == "make" && argc == 6) return Make(argv[2], std::atoll(argv[3]), std::atoll(argv[4]), argv[5]);
  std::fprintf(stderr,
               "usage: e2e_floor time FILE WIDTH HEIGHT FIT REPEATS\n"
               "       e2e_floor make FILE WIDTH HEIGHT OUT.jpg\n");
  return 2;
}

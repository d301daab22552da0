// Decode time per megapixel of each format, next to the format library's own plain decode to RGB or RGBA
// on the same file, and the cost of reading decoded pictures into the working form.
//
//   build/bench/decode/decode_bench --benchmark_counters_tabular=true
//
// "per_MP" is the time per megapixel; the ratio of two rows of one format compares our decode with the
// library's plain one.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench/decode/bench_inputs.h"
#include "models/image/decode/decode.h"
#include "models/picture/working_form.h"

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

constexpr int kWidth = 2048, kHeight = 1536;

// The static is built once, on the first call, and all formats start from the same pixels. The
// benchmarks call this before their timed loops, so encoding is not measured.
const std::map<std::string, Bytes>& Inputs() {
  static const std::map<std::string, Bytes> inputs = [] {
    const Bytes rgb = PhotoRgb(kWidth, kHeight);
    return std::map<std::string, Bytes>{
        {"jpeg420", EncodeJpeg(rgb, kWidth, kHeight, 90, true)},
        {"jpeg444", EncodeJpeg(rgb, kWidth, kHeight, 90, false)},
        {"png", EncodePng(rgb, kWidth, kHeight)},
        {"gif", EncodeGif(rgb, kWidth, kHeight)},
        {"bmp", EncodeBmp(rgb, kWidth, kHeight)},
        {"tiff", EncodeTiff(rgb, kWidth, kHeight)},
        {"webp", EncodeWebp(rgb, kWidth, kHeight, 90)},
    };
  }();
  return inputs;
}

void PerMegapixel(benchmark::State& state) {
  // The invariant rate is megapixels per second over all iterations, and kInvert turns it into
  // seconds per megapixel. One picture is 2048 * 1536 / 1e6 = 3.146 MP, so 31.46 ms per iteration
  // shows as 10 ms.
  state.counters["per_MP"] = benchmark::Counter(
      kWidth * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The decoded picture is destroyed at the end of each iteration, so releasing its memory is part
// of the measured time.
void BM_Decode(benchmark::State& state, std::string format) {
  const Bytes& data = Inputs().at(format);
  for (auto _ : state) {
    Decoded d = Decode(data);
    if (!d.picture) state.SkipWithError(d.error->text.c_str());
    benchmark::DoNotOptimize(d);
  }
  PerMegapixel(state);
}

// Our decode followed by the working form of every row: the whole way to RGBA, as the resampler reads it.
void BM_DecodeToWorkingForm(benchmark::State& state, std::string format) {
  const Bytes& data = Inputs().at(format);
  // One row buffer of 4 bytes per pixel serves the whole picture, so the loop does not pay for a
  // full RGBA copy.
  std::vector<uint8_t> row(4 * kWidth);
  for (auto _ : state) {
    Decoded d = Decode(data);
    if (!d.picture) state.SkipWithError(d.error->text.c_str());
    for (int y = 0; y < d.picture->height(); ++y) ReadRow(*d.picture, y, 0, d.picture->width(), row.data());
    benchmark::DoNotOptimize(row.data());
  }
  PerMegapixel(state);
}

// ---- the libraries' plain decodes ----

void LibJpegRgb(const Bytes& data, std::vector<uint8_t>& out) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, data.data(), data.size());
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_RGB;  // everything else at its default
  jpeg_start_decompress(&c);
  // output_width and output_height are settled by jpeg_start_decompress, so the buffer cannot be
  // sized earlier.
  out.resize(static_cast<size_t>(c.output_width) * c.output_height * 3);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = &out[static_cast<size_t>(c.output_scanline) * c.output_width * 3];
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
}

void LibPngRgba(const Bytes& data, std::vector<uint8_t>& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  png_image_begin_read_from_memory(&image, data.data(), data.size());
  // The format has to be set between the two calls: the first fills in the picture's size, and
  // both PNG_IMAGE_SIZE and the final read depend on the format. The row stride of 0 below means
  // rows packed without gaps.
  image.format = PNG_FORMAT_RGBA;
  out.resize(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
}

// A read position over bytes it does not own, shared by the GIF and TIFF callbacks. Both the bytes
// and this struct must outlive the library handle that points to it.
struct MemoryInput {
  const Bytes* data;
  size_t pos;
};

int GifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  // Near the end the count is cut to the bytes left, and at the end it is 0, which giflib sees as
  // a short read.
  const size_t k = std::min(static_cast<size_t>(n), in->data->size() - in->pos);
  std::memcpy(out, in->data->data() + in->pos, k);
  in->pos += k;
  return static_cast<int>(k);
}

void GiflibRgba(const Bytes& data, std::vector<uint8_t>& out) {
  MemoryInput in{&data, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&in, GifRead, &error);
  // DGifSlurp decodes the whole file into palette indices; the loop below expands only the first
  // frame, to opaque RGBA.
  DGifSlurp(gif);
  const SavedImage& frame = gif->SavedImages[0];
  // A frame's own colour map takes precedence over the global one. EncodeGif writes only a global
  // map, so the benchmark's input uses SColorMap.
  const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
  const size_t n = static_cast<size_t>(frame.ImageDesc.Width) * frame.ImageDesc.Height;
  out.resize(4 * n);
  for (size_t i = 0; i < n; ++i) {
    const GifColorType& c = map->Colors[frame.RasterBits[i]];
    out[4 * i] = c.Red, out[4 * i + 1] = c.Green, out[4 * i + 2] = c.Blue, out[4 * i + 3] = 255;
  }
  DGifCloseFile(gif, &error);
}

tmsize_t TiffRead(thandle_t h, void* out, tmsize_t n) {
  auto* in = static_cast<MemoryInput*>(h);
  // TiffSeek does not limit the position, so it may lie past the end. The inner min then makes the
  // remainder 0 instead of letting the unsigned subtraction wrap to a huge count.
  const size_t k = std::min(static_cast<size_t>(n), in->data->size() - std::min(in->pos, in->data->size()));
  std::memcpy(out, in->data->data() + in->pos, k);
  in->pos += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t TiffSeek(thandle_t h, toff_t off, int whence) {
  auto* in = static_cast<MemoryInput*>(h);
  // toff_t is unsigned, so a backward step arrives as a wrapped value and the addition wraps it
  // back: from 100, an offset of -8 gives 92.
  in->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? in->pos : in->data->size()) + off;
  return in->pos;
}
// Nothing to release: the MemoryInput is a local of LibTiffRgba and the bytes belong to its
// caller.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<MemoryInput*>(h)->data->size(); }
// Returning 1 tells libtiff that the file is mapped, so it can take strip data straight from these
// bytes instead of copying through TiffRead. The const_cast is sound only because the file is
// opened for reading.
int TiffMap(thandle_t h, void** base, toff_t* size) {
  auto* in = static_cast<MemoryInput*>(h);
  *base = const_cast<uint8_t*>(in->data->data());
  *size = in->data->size();
  return 1;
}
void TiffUnmap(thandle_t, void*, toff_t) {}

void LibTiffRgba(const Bytes& data, std::vector<uint8_t>& out) {
  MemoryInput in{&data, 0};
  TIFF* tif = TIFFClientOpen("memory", "r", &in, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                             TiffUnmap);
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  out.resize(4 * static_cast<size_t>(w) * h);
  // libtiff packs each pixel into a uint32_t with red in the lowest byte, so on a little-endian
  // machine the bytes lie in R, G, B, A order. The orientation is given so that the top row comes
  // first, and the final 1 stops at the first read error.
  TIFFReadRGBAImageOriented(tif, w, h, reinterpret_cast<uint32_t*>(out.data()), ORIENTATION_TOPLEFT, 1);
  TIFFClose(tif);
}

void LibWebpRgba(const Bytes& data, std::vector<uint8_t>& out) {
  int w = 0, h = 0;
  uint8_t* rgba = WebPDecodeRGBA(data.data(), data.size(), &w, &h);
  // libwebp allocates its own result, so this row's time includes the copy into out as well as the
  // decode.
  out.assign(rgba, rgba + 4 * static_cast<size_t>(w) * h);
  WebPFree(rgba);
}

// The library decoder comes in as a function pointer, so every format runs through the same loop
// and counter as BM_Decode.
void BM_Library(benchmark::State& state, std::string format,
                void (*decode)(const Bytes&, std::vector<uint8_t>&)) {
  const Bytes& data = Inputs().at(format);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    out.clear();
    out.shrink_to_fit();  // each decode allocates its output, as ours does
    decode(data, out);
    benchmark::DoNotOptimize(out.data());
  }
  PerMegapixel(state);
}

// ---- the working form alone, per storage kind ----

void BM_WorkingForm(benchmark::State& state, std::string format) {
  // Decoding happens once, before the loop, so only ReadRow is timed. p refers into d, which
  // therefore has to live until the loop ends.
  Decoded d = Decode(Inputs().at(format));
  const Picture& p = *d.picture;
  std::vector<uint8_t> row(4 * p.width());
  for (auto _ : state) {
    for (int y = 0; y < p.height(); ++y) ReadRow(p, y, 0, p.width(), row.data());
    benchmark::DoNotOptimize(row.data());
  }
  PerMegapixel(state);
}

// The same pixels as BM_WorkingForm, read down instead of across: 2048 columns of 1536 pixels,
// where neighbouring pixels of a column lie in different rows of the picture.
void BM_WorkingFormColumns(benchmark::State& state, std::string format) {
  Decoded d = Decode(Inputs().at(format));
  const Picture& p = *d.picture;
  std::vector<uint8_t> column(4 * p.height());
  for (auto _ : state) {
    for (int x = 0; x < p.width(); ++x) ReadColumn(p, x, 0, p.height(), column.data());
    benchmark::DoNotOptimize(column.data());
  }
  PerMegapixel(state);
}

}  // namespace

// clang-format off
#define PER_FORMAT(format, library)                                                        \
  BENCHMARK_CAPTURE(BM_Decode, format, #format)->Unit(benchmark::kMillisecond);             \
  BENCHMARK_CAPTURE(BM_DecodeToWorkingForm, format, #format)->Unit(benchmark::kMillisecond);\
  BENCHMARK_CAPTURE(BM_Library, format, #format, library)->Unit(benchmark::kMillisecond);

// Each line registers three benchmarks. The format name is both the label and the key into
// Inputs(), so a name absent from that map would throw from at(). The JPEG library rows produce
// RGB, the others RGBA.
PER_FORMAT(jpeg420, LibJpegRgb)
PER_FORMAT(jpeg444, LibJpegRgb)
PER_FORMAT(png, LibPngRgba)
PER_FORMAT(gif, GiflibRgba)
PER_FORMAT(tiff, LibTiffRgba)
PER_FORMAT(webp, LibWebpRgba)
BENCHMARK_CAPTURE(BM_Decode, bmp, "bmp")->Unit(benchmark::kMillisecond);
// BMP is registered by hand because there is no library decoder here to pair it with.
BENCHMARK_CAPTURE(BM_DecodeToWorkingForm, bmp, "bmp")->Unit(benchmark::kMillisecond);

// ycbcr 4:2:0, ycbcr 4:4:4, palette, premultiplied RGBA8, straight RGBA8
BENCHMARK_CAPTURE(BM_WorkingForm, ycbcr420, "jpeg420")->Unit(benchmark::kMillisecond);
// The first name labels the storage kind being read; the string picks the input whose decode
// yields it.
BENCHMARK_CAPTURE(BM_WorkingForm, ycbcr444, "jpeg444")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorkingForm, palette, "gif")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorkingForm, rgba8_premultiplied, "tiff")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorkingForm, rgba8, "png")->Unit(benchmark::kMillisecond);
// Columns are measured for one subsampled and one interleaved kind.
BENCHMARK_CAPTURE(BM_WorkingFormColumns, ycbcr420, "jpeg420")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WorkingFormColumns, rgba8, "png")->Unit(benchmark::kMillisecond);
// clang-format on

BENCHMARK_MAIN();

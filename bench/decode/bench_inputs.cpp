/*
 * Makes one synthetic RGB picture and turns such pixels into complete image files held in memory.
 * The encoders expect the layout PhotoRgb returns: rows from the top, packed without padding,
 * width * height * 3 bytes. JPEG and WebP output is copied out of a library buffer that is then
 * freed, PNG is measured before it is written, GIF and BMP fill the result directly, and TIFF goes
 * through a temporary file. They share no state, so they can be called in any order.
 */
#include "bench/decode/bench_inputs.h"

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

// clang-format off
#include <jpeglib.h>
// clang-format on

Bytes PhotoRgb(int width, int height) {
  Bytes rgb(static_cast<size_t>(width) * height * 3);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The low bits of this kind of generator repeat after short periods, so the top four are
      // taken: 0 to 15, less 8, gives noise from -8 to 7.
      const int noise = static_cast<int>(seed >> 28) - 8;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[0] = clamp(x * 255 / width + noise);
      p[1] = clamp(y * 255 / height + noise);
      p[2] = clamp(((x / 64 + y / 64) % 2 ? 200 : 60) + noise);
    }
  }
  return rgb;
}

Bytes EncodeJpeg(const Bytes& rgb, int width, int height, int quality, bool subsample420) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  // jpeg_set_defaults samples luma 2x2 against chroma 1x1, which is 4:2:0. Lowering luma to 1x1
  // puts all three components at full resolution, 4:4:4.
  if (!subsample420) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(&rgb[static_cast<size_t>(c.next_scanline) * width * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // out and size are final only after jpeg_finish_compress. The buffer was allocated by libjpeg
  // and belongs to the caller, hence the free below.
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

Bytes EncodePng(const Bytes& rgb, int width, int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // With no buffer this call only works out the size needed; the second call writes the file.
  png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr);
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) {
    throw std::runtime_error("png encode");
  }
  out.resize(size);
  return out;
}

namespace {
// giflib's output callback: UserData is the Bytes pointer given to EGifOpen, and returning less
// than length would count as a failed write.
int WriteGif(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}
}  // namespace

// A fixed 6 × 7 × 6 colour cube (252 entries); each pixel takes the nearest level per channel.
Bytes EncodeGif(const Bytes& rgb, int width, int height) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, WriteGif, &error);
  GifColorType colours[256] = {};
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 7; ++g)
      for (int b = 0; b < 6; ++b)
        colours[(r * 7 + g) * 6 + b] = {static_cast<GifByteType>(r * 51), static_cast<GifByteType>(g * 42),
                                        static_cast<GifByteType>(b * 51)};
  // giflib takes only colour maps whose size is a power of two, so the 252 cube entries are padded
  // to 256 with black.
  ColorMapObject* map = GifMakeMapObject(256, colours);
  EGifPutScreenDesc(gif, width, height, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
  std::vector<GifPixelType> line(width);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // Adding half a step before dividing rounds to a level. For (130, 130, 130) the levels are
      // 3, 3 and 3, so the index is (3 * 7 + 3) * 6 + 3 = 147.
      line[x] = static_cast<GifPixelType>(((p[0] + 25) / 51 * 7 + (p[1] + 21) / 42) * 6 + (p[2] + 25) / 51);
    }
    EGifPutLine(gif, line.data(), width);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

Bytes EncodeBmp(const Bytes& rgb, int width, int height) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16.
  const uint32_t stride = (static_cast<uint32_t>(width) * 3 + 3) / 4 * 4;
  const uint32_t pixels = stride * height, offset = 54;
  Bytes out(offset + pixels);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  out[0] = 'B', out[1] = 'M';
  put32(2, offset + pixels);
  put32(10, offset);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  out[26] = 1, out[28] = 24;
  put32(34, pixels);
  for (int y = 0; y < height; ++y) {
    // A positive height in the header means the bottom row is stored first, so y = 0 lands in the
    // last row.
    uint8_t* row = &out[offset + static_cast<size_t>(height - 1 - y) * stride];
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      row[3 * x] = p[2], row[3 * x + 1] = p[1], row[3 * x + 2] = p[0];
    }
  }
  return out;
}

Bytes EncodeTiff(const Bytes& rgb, int width, int height) {
  char path[] = "/tmp/decode-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("tiff temp file");
  TIFF* tif = TIFFFdOpen(fd, path, "w");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  for (int y = 0; y < height; ++y) {
    TIFFWriteScanline(tif, const_cast<uint8_t*>(&rgb[static_cast<size_t>(y) * width * 3]), y, 0);
  }
  // Closing writes the remaining data and the directory and closes fd, so the file can be read
  // back only after this.
  TIFFClose(tif);
  std::ifstream in(path, std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(path);
  return bytes;
}

Bytes EncodeWebp(const Bytes& rgb, int width, int height, float quality) {
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeRGB(rgb.data(), width, height, width * 3, quality, &out);
  Bytes bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

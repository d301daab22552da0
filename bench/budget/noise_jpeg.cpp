// Writes a JPEG of random noise (the worst case for the decoder and for the body's size):
//   noise_jpeg WIDTH HEIGHT QUALITY OUT.jpg
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT QUALITY OUT.jpg\n", argv[0]);
    return 2;
  }
  const int width = std::atoi(argv[1]), height = std::atoi(argv[2]), quality = std::atoi(argv[3]);
  FILE* out = std::fopen(argv[4], "wb");
  // atoi gives 0 for text that is not a number, so such a size ends here too.
  if (out == nullptr || width <= 0 || height <= 0) return 1;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The standard handler prints the message and exits the process on a libjpeg error, so the calls
  // below have no result to check.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, out);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);  // baseline, 4:2:0
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  // A fixed start gives the same noise for the same size. It must not be zero, since shifts and
  // XORs of zero stay zero and the picture would be plain black.
  uint64_t state = 0x9E3779B97F4A7C15u;
  while (c.next_scanline < c.image_height) {
    for (auto& v : row) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      v = static_cast<uint8_t>(state);
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(out) == 0 ? 0 : 1;
}

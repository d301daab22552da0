// Writes the demo's sample pictures into the directory given as argument: one per source format the
// service reads (JPEG, PNG with alpha, BMP, TIFF, WebP, animated GIF), drawn here so that nothing binary is
// committed. Each picture looks different, so a page that shows them all tells them apart at a glance.
#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

struct Rgba {
  uint8_t r, g, b, a;
};

// A picture as 8-bit straight RGBA rows.
struct Canvas {
  int width;
  int height;
  std::vector<uint8_t> pixels;

  // Calls `paint` once per pixel, row by row from the top, with y growing downwards.
  Canvas(int w, int h, const std::function<Rgba(int, int)>& paint) : width(w), height(h), pixels(w * h * 4) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const Rgba c = paint(x, y);
        // Four bytes per pixel: in a canvas 1200 wide, pixel (2, 1) starts at (1200 + 2) * 4 =
        // 4808.
        uint8_t* p = &pixels[(y * w + x) * 4];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
      }
  }
  // Drops alpha without blending, so it suits opaque pictures; a transparent pixel would show its
  // raw colour.
  std::vector<uint8_t> Rgb() const {
    std::vector<uint8_t> out;
    out.reserve(width * height * 3);
    for (size_t i = 0; i < pixels.size(); i += 4) out.insert(out.end(), &pixels[i], &pixels[i] + 3);
    return out;
  }
};

// Does not return, so the writers carry on below a call to it as if the step had succeeded.
void Fail(const std::string& what) {
  std::fprintf(stderr, "demo_pictures: %s\n", what.c_str());
  std::exit(1);
}

// Limits the value before the cast, because converting a double outside the target's range is
// undefined. The fraction is cut off.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }
// t = 0 gives a and t = 1 gives b; t itself is not limited, and beyond 1 the result runs past b.
double Mix(double a, double b, double t) { return a + (b - a) * t; }

// A landscape: sky gradient, a sun, two rows of hills.
Rgba Landscape(int x, int y, int w, int h) {
  // Both hill edges are fractions of the height from the top: 0.54 to 0.70 for the far row, 0.72
  // to 0.84 for the near one. A pixel under the near edge is therefore under the far one too, so
  // the near row must be tested first.
  const double fx = double(x) / w, fy = double(y) / h;
  const double hill_far = 0.62 + 0.08 * std::sin(fx * 7.0 + 1.0);
  const double hill_near = 0.78 + 0.06 * std::sin(fx * 4.0 + 2.5);
  if (fy > hill_near) return {Clamp(Mix(60, 30, fy)), Clamp(Mix(150, 90, fy)), 40, 255};
  if (fy > hill_far) return {70, Clamp(Mix(120, 160, fy)), 90, 255};
  // Scaling by h / w measures both directions in picture widths, which keeps the sun round. At
  // 1200 by 800 its radius of 0.07 is 84 pixels.
  const double sun = std::hypot(fx - 0.72, (fy - 0.3) * h / w);
  if (sun < 0.07) return {255, 220, 90, 255};
  // The glow fades to 0 at a distance of 0.25; at the sun's rim it is (1 - 0.28) * 60 = 43.2.
  const double glow = std::max(0.0, 1.0 - sun / 0.25) * 60;
  return {Clamp(Mix(90, 250, fy) + glow), Clamp(Mix(150, 200, fy) + glow * 0.6), Clamp(Mix(235, 210, fy)),
          255};
}

// A ring with a soft edge on a transparent background, and a translucent disc in its middle.
Rgba Badge(int x, int y, int size) {
  // The 0.5 measures from the pixel's centre. r is 0 in the middle and 1 where the circle touches
  // the picture's sides.
  const double c = size / 2.0, r = std::hypot(x + 0.5 - c, y + 0.5 - c) / c;
  // The ring covers r from 0.74 to 0.90. At size 600 the factor is 150, so opacity climbs from 0
  // to full over 1/150 of the radius, which is 2 pixels, at either border.
  const double ring = std::clamp((0.08 - std::abs(r - 0.82)) * size / 4.0, 0.0, 1.0);
  if (ring > 0) return {230, 60, 90, Clamp(255 * ring)};
  if (r < 0.55) return {40, 120, 220, Clamp(Mix(230, 90, r / 0.55))};
  return {0, 0, 0, 0};
}

// Diagonal stripes in four colours.
Rgba Stripes(int x, int y) {
  static const Rgba colours[] = {
      {240, 180, 40, 255}, {40, 40, 60, 255}, {220, 80, 40, 255}, {250, 250, 240, 255}};
  // x + y is constant along a diagonal. Pixel (100, 70) gives 170 / 40 = 4, and 4 % 4 picks the
  // first colour again.
  return colours[((x + y) / 40) % 4];
}

// A checkerboard whose colour shifts from top to bottom.
Rgba Tiles(int x, int y, int h) {
  // Pixel (250, 120) lies in column 2, row 1; the sum 3 is odd, so the square is dark.
  const bool dark = ((x / 100) + (y / 100)) % 2 != 0;
  const double t = double(y) / h;
  return dark ? Rgba{Clamp(Mix(20, 80, t)), 60, Clamp(Mix(120, 40, t)), 255}
              : Rgba{Clamp(Mix(200, 250, t)), Clamp(Mix(230, 200, t)), 180, 255};
}

// A radial gradient with a face-like pair of dots.
Rgba Portrait(int x, int y, int size) {
  const double c = size / 2.0, r = std::hypot(x - c, y - c) / c;
  // At size 400 the eyes are discs of radius 20 around (152, 160) and (248, 160).
  const auto eye = [&](double ex) { return std::hypot(x - ex * size, y - 0.4 * size) < size * 0.05; };
  if (eye(0.38) || eye(0.62)) return {30, 30, 40, 255};
  // The mouth is part of a circle around the centre: at size 400, radius 88 give or take 6, kept
  // only below y = 220.
  if (std::abs(std::hypot(x - c, y - 0.5 * size) - size * 0.22) < size * 0.015 && y > 0.55 * size)
    return {30, 30, 40, 255};
  // r exceeds 1 outside the inscribed circle and reaches about 1.41 in the corners, where green
  // falls to about 2.
  return {Clamp(Mix(255, 120, r)), Clamp(Mix(200, 60, r)), Clamp(Mix(120, 150, r)), 255};
}

void WriteJpeg(const std::string& path, const Canvas& canvas) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) Fail("cannot write " + path);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  // Set before jpeg_create_compress, which may already report through it. The standard handler
  // prints the message and exits on a fatal error, so the calls below have no result to test.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = canvas.width;
  cinfo.image_height = canvas.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; the quality comes after, or the
  // defaults would replace its tables.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> rgb = canvas.Rgb();
  // libjpeg advances next_scanline with each row written, which is what ends the loop.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = &rgb[cinfo.next_scanline * canvas.width * 3];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(out);
}

void WritePng(const std::string& path, const Canvas& canvas) {
  png_image image;
  // libpng's simplified API needs the whole struct zeroed before the version and the other fields
  // are set.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = canvas.width;
  image.height = canvas.height;
  image.format = PNG_FORMAT_RGBA;
  // The row stride 0 tells libpng that the rows are tightly packed, as Canvas stores them.
  if (!png_image_write_to_file(&image, path.c_str(), 0, canvas.pixels.data(), 0, nullptr))
    Fail("cannot write " + path + ": " + image.message);
}

void WriteBmp(const std::string& path, const Canvas& canvas) {
  // Each row is padded to a multiple of 4 bytes: a width of 960 needs 2880 and no padding, 961
  // would need 2883 and take 2884. The 54 bytes are the 14-byte file header and the 40-byte info
  // header.
  const uint32_t row = (canvas.width * 3 + 3) & ~3u, size = 54 + row * canvas.height;
  std::vector<uint8_t> out(size, 0);
  // Writes the lowest byte first whatever the host's byte order, as BMP requires.
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  out[0] = 'B', out[1] = 'M';
  // A positive height declares bottom-up rows, so the pixel loop has to flip y. Header fields not
  // written here stay 0 from the vector's fill, among them the compression, where 0 means none.
  put(2, size, 4), put(10, 54, 4), put(14, 40, 4), put(18, canvas.width, 4), put(22, canvas.height, 4);
  put(26, 1, 2), put(28, 24, 2), put(34, row * canvas.height, 4);
  for (int y = 0; y < canvas.height; ++y)  // bottom-up rows of B, G, R
    for (int x = 0; x < canvas.width; ++x) {
      const uint8_t* p = &canvas.pixels[((canvas.height - 1 - y) * canvas.width + x) * 4];
      uint8_t* q = &out[54 + y * row + x * 3];
      q[0] = p[2], q[1] = p[1], q[2] = p[0];
    }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), out.size());
}

void WriteTiff(const std::string& path, const Canvas& canvas) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) Fail("cannot write " + path);
  // The tags fix the row layout and the compression, so they must all be set before the first
  // scanline.
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, canvas.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, canvas.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // Strips of 16 rows: a height of 1000 gives 63, the last one half full.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint8_t> rgb = canvas.Rgb();
  for (int y = 0; y < canvas.height; ++y)
    if (TIFFWriteScanline(tif, &rgb[y * canvas.width * 3], y, 0) < 0) Fail("cannot write " + path);
  TIFFClose(tif);
}

void WriteWebp(const std::string& path, const Canvas& canvas) {
  uint8_t* output = nullptr;
  const std::vector<uint8_t> rgb = canvas.Rgb();
  // The encoder allocates `output`, which is why it is released with WebPFree. A size of 0 means
  // that encoding failed.
  const size_t size = WebPEncodeRGB(rgb.data(), canvas.width, canvas.height, canvas.width * 3, 85, &output);
  if (size == 0) Fail("cannot encode " + path);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
}

// A looping spinner: a dot circling a ring, one frame per step, on a 16-colour palette.
void WriteGif(const std::string& path, int size, int frames) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif) Fail("cannot write " + path);
  GifColorType colours[16];
  for (int i = 0; i < 16; ++i) {
    const double t = i / 15.0;  // 0: background, 1..15: from the ring's grey to the dot's orange
    colours[i] = i == 0
                     ? GifColorType{250, 248, 240}
                     : GifColorType{Clamp(Mix(200, 255, t)), Clamp(Mix(200, 120, t)), Clamp(Mix(210, 20, t))};
  }
  // giflib accepts only a power of two as the colour count.
  ColorMapObject* map = GifMakeMapObject(16, colours);
  // Selects GIF89a, which the extensions below need; it must precede the screen descriptor, whose
  // call writes the version.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, size, size, 8, 0, map) == GIF_ERROR) Fail("cannot write " + path);
  // Loop for ever.
  const uint8_t loop[] = {1, 0, 0};
  // Goes ahead of the first frame. The three bytes are the sub-block's id 1 and a 16-bit repeat
  // count, where 0 means no limit.
  EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
  EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
  EGifPutExtensionBlock(gif, 3, loop);
  EGifPutExtensionTrailer(gif);
  std::vector<GifPixelType> row(size);
  const double c = size / 2.0;
  for (int f = 0; f < frames; ++f) {
    const uint8_t gce[] = {0x04, 8, 0, 0};  // keep the frame, 80 ms
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
    EGifPutImageDesc(gif, 0, 0, size, size, false, nullptr);
    // With 12 frames each step is 30 degrees. The last frame stands at 330, so the loop returns to
    // 0 without showing a position twice.
    const double angle = 2 * M_PI * f / frames;
    const double dx = c + std::cos(angle) * size * 0.33, dy = c + std::sin(angle) * size * 0.33;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const double ring = std::abs(std::hypot(x - c, y - c) - size * 0.33);
        const double dot = std::hypot(x - dx, y - dy) / (size * 0.11);
        // `dot` is the distance in dot radii, so the index falls from 15 at the centre to 10 at
        // the rim. The dot is tested first and covers the ring, which uses index 1.
        row[x] = dot < 1 ? static_cast<GifPixelType>(15 - int(dot * 6)) : ring < size * 0.03 ? 1 : 0;
      }
      if (EGifPutLine(gif, row.data(), size) == GIF_ERROR) Fail("cannot write " + path);
    }
  }
  GifFreeMapObject(map);
  if (EGifCloseFile(gif, &error) == GIF_ERROR) Fail("cannot finish " + path);
  // giflib creates its file readable by the owner only; the other pictures are readable by all.
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

}  // namespace

// The directory must exist already, since nothing here creates it; otherwise the first writer
// fails.
int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: demo_pictures DIRECTORY");
  const std::string dir = argv[1];
  // The painters receive only coordinates, so the size inside each lambda must match its canvas.
  WriteJpeg(dir + "/photo.jpg", Canvas(1200, 800, [](int x, int y) { return Landscape(x, y, 1200, 800); }));
  WritePng(dir + "/badge.png", Canvas(600, 600, [](int x, int y) { return Badge(x, y, 600); }));
  WriteBmp(dir + "/banner.bmp", Canvas(960, 320, Stripes));
  WriteTiff(dir + "/scan.tif", Canvas(800, 1000, [](int x, int y) { return Tiles(x, y, 1000); }));
  WriteWebp(dir + "/portrait.webp", Canvas(400, 400, [](int x, int y) { return Portrait(x, y, 400); }));
  // 12 frames of 80 ms make one turn in 0.96 s.
  WriteGif(dir + "/spinner.gif", 160, 12);
  return 0;
}

// JPEG through libjpeg-turbo. YCbCr files are read as raw planes (no colour conversion, no upsampling), so
// the working form can apply the fixed-point rule with the chroma sample that covers each pixel. Errors
// come back through longjmp; the frame that calls setjmp holds no object with a destructor, everything
// lives in the JpegReader its caller owns.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <optional>
#include <string>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "models/image/decode/format_decoders.h"
#include "models/picture/picture_limits.h"

namespace {

// Each scan of a progressive file walks the whole coefficient buffer: a file made of thousands of tiny
// scans would take minutes, so more than this is refused.
constexpr int kMaxJpegScans = 1000;

struct JpegReader {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
  bool created = false;
  std::optional<Error> error;
  std::optional<Picture> picture;

  JpegReader() = default;
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;
  ~JpegReader() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

JpegReader& ReaderOf(j_common_ptr c) { return *static_cast<JpegReader*>(c->client_data); }

[[noreturn]] void Fail(j_common_ptr c) {
  JpegReader& r = ReaderOf(c);
  c->err->format_message(c, r.message);
  std::longjmp(r.jump, 1);
}

// libjpeg only warns about data that ends early or is corrupt and then fills in grey; those are failures.
// Other warnings (extra bytes between markers, unusual JFIF versions) are harmless and dropped.
void OnMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  switch (c->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
      Fail(c);
    default:
      return;
  }
}

void OnProgress(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxJpegScans) {
    JpegReader& r = ReaderOf(c);
    std::snprintf(r.message, sizeof r.message, "more than %d scans", kMaxJpegScans);
    std::longjmp(r.jump, 1);
  }
}

// The subsampling of a YCbCr file whose planes can be kept as they are, or none for a layout the
// working form does not know (those are upsampled by libjpeg to 4:4:4).
std::optional<ChromaSubsampling> SubsamplingOf(const jpeg_decompress_struct& cinfo) {
  const jpeg_component_info* c = cinfo.comp_info;
  if (c[1].h_samp_factor != c[2].h_samp_factor || c[1].v_samp_factor != c[2].v_samp_factor) return {};
  if (c[0].h_samp_factor != cinfo.max_h_samp_factor || c[0].v_samp_factor != cinfo.max_v_samp_factor)
    return {};
  if (c[0].h_samp_factor % c[1].h_samp_factor != 0 || c[0].v_samp_factor % c[1].v_samp_factor != 0) return {};
  const int h = c[0].h_samp_factor / c[1].h_samp_factor, v = c[0].v_samp_factor / c[1].v_samp_factor;
  if (v == 1 && h == 1) return ChromaSubsampling::k444;
  if (v == 1 && h == 2) return ChromaSubsampling::k422;
  if (v == 2 && h == 2) return ChromaSubsampling::k420;
  if (v == 2 && h == 1) return ChromaSubsampling::k440;
  if (v == 1 && h == 4) return ChromaSubsampling::k411;
  if (v == 2 && h == 4) return ChromaSubsampling::k410;
  return {};
}

// Rows per band for a sink, in whole units of `unit_rows` rows of `unit_bytes` samples; without a sink (or
// when it wants the whole picture) one band of every row.
int BandRows(BandSink* sink, const jpeg_decompress_struct& cinfo, PictureKind kind, uint64_t unit_bytes,
             int unit_rows) {
  const int height = static_cast<int>(cinfo.image_height);
  const int whole = (height + unit_rows - 1) / unit_rows * unit_rows;
  const uint64_t bytes = sink ? sink->Begin(static_cast<int>(cinfo.image_width), height, kind) : 0;
  if (bytes == 0) return whole;
  const uint64_t units = std::max<uint64_t>(1, bytes / std::max<uint64_t>(unit_bytes, 1));
  return static_cast<int>(std::min<uint64_t>(units * unit_rows, static_cast<uint64_t>(whole)));
}

// Hands the band that ends at `end` (exclusive, in picture rows) to the sink when it is full or the last.
void FlushBand(BandSink* sink, const Picture& band, int band_rows, int end, int height) {
  if (sink == nullptr || (end % band_rows != 0 && end < height)) return;
  const int first = (end - 1) / band_rows * band_rows;
  sink->Take(band, first, std::min(end, height) - first);
}

// Raw planes, written in place: each plane is padded to whole blocks of whole iMCU rows.
bool ReadRawPlanes(JpegReader& r, ChromaSubsampling subsampling, BandSink* sink) {
  jpeg_decompress_struct& cinfo = r.cinfo;
  const size_t max_h = cinfo.max_h_samp_factor, max_v = cinfo.max_v_samp_factor;
  const size_t mcu_cols = (cinfo.image_width + max_h * DCTSIZE - 1) / (max_h * DCTSIZE);
  const int unit_rows = static_cast<int>(max_v * DCTSIZE);
  uint64_t unit_bytes = 0;
  for (int c = 0; c < 3; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    unit_bytes += mcu_cols * comp.h_samp_factor * DCTSIZE * comp.v_samp_factor * DCTSIZE;
  }
  const int height = static_cast<int>(cinfo.image_height);
  const int band_rows = BandRows(sink, cinfo, PictureKind::kYCbCr, unit_bytes, unit_rows);
  const size_t band_units = static_cast<size_t>(band_rows / unit_rows);
  auto plane = [&](int c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    return PlaneSize{mcu_cols * comp.h_samp_factor * DCTSIZE, band_units * comp.v_samp_factor * DCTSIZE};
  };
  r.picture.emplace(Picture::YCbCr(static_cast<int>(cinfo.image_width), std::min(band_rows, height),
                                   subsampling, plane(0), plane(1)));
  Picture& p = *r.picture;
  cinfo.raw_data_out = TRUE;
  jpeg_start_decompress(&cinfo);
  JSAMPROW rows[3][MAX_SAMP_FACTOR * DCTSIZE];
  JSAMPARRAY planes[3] = {rows[0], rows[1], rows[2]};
  for (size_t imcu = 0; cinfo.output_scanline < cinfo.output_height; ++imcu) {
    const size_t local = imcu % band_units;
    for (int c = 0; c < 3; ++c) {
      const int n = cinfo.comp_info[c].v_samp_factor * DCTSIZE;
      for (int k = 0; k < n; ++k) {
        const int row = static_cast<int>(local * n + k);
        rows[c][k] = c == 0 ? p.row(row) : c == 1 ? p.cb_row(row) : p.cr_row(row);
      }
    }
    if (jpeg_read_raw_data(&cinfo, planes, static_cast<JDIMENSION>(max_v * DCTSIZE)) == 0) {
      std::snprintf(r.message, sizeof r.message, "no data");
      return false;
    }
    FlushBand(sink, p, band_rows, static_cast<int>((imcu + 1) * unit_rows), height);
  }
  return true;
}

// Scanlines into an interleaved picture (grey, CMYK, RGB as RGBA).
bool ReadInterleaved(JpegReader& r, PictureKind kind, J_COLOR_SPACE out_space, BandSink* sink) {
  jpeg_decompress_struct& cinfo = r.cinfo;
  const int width = static_cast<int>(cinfo.image_width), height = static_cast<int>(cinfo.image_height);
  const int band_rows = BandRows(sink, cinfo, kind, static_cast<uint64_t>(width) * ChannelsOf(kind) * 8, 8);
  r.picture.emplace(Picture::Interleaved(kind, width, std::min(band_rows, height)));
  Picture& p = *r.picture;
  cinfo.out_color_space = out_space;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  // Adobe writes CMYK inverted (255 = no ink); YCCK comes out of libjpeg the same way.
  const bool invert = kind == PictureKind::kCMYK && cinfo.saw_Adobe_marker;
  JSAMPROW rows[8];
  while (cinfo.output_scanline < cinfo.output_height) {
    const int first = static_cast<int>(cinfo.output_scanline);
    const int local = first % band_rows;
    const int n = std::min({8, band_rows - local, height - first});
    for (int i = 0; i < n; ++i) rows[i] = p.row(local + i);
    const int got = static_cast<int>(jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(n)));
    if (got == 0) {
      std::snprintf(r.message, sizeof r.message, "no data");
      return false;
    }
    if (invert) {
      for (int i = 0; i < got; ++i) {
        uint8_t* row = p.row(local + i);
        for (size_t k = 0; k < p.stride(); ++k) row[k] = static_cast<uint8_t>(255 - row[k]);
      }
    }
    FlushBand(sink, p, band_rows, first + got, height);
  }
  return true;
}

// YCbCr with a sampling layout of its own: libjpeg replicates the chroma to full size, kept as 4:4:4.
bool ReadUpsampledYCbCr(JpegReader& r, BandSink* sink) {
  jpeg_decompress_struct& cinfo = r.cinfo;
  const int width = static_cast<int>(cinfo.image_width), height = static_cast<int>(cinfo.image_height);
  const int band_rows = BandRows(sink, cinfo, PictureKind::kYCbCr, static_cast<uint64_t>(width) * 3, 1);
  r.picture.emplace(Picture::YCbCr(width, std::min(band_rows, height), ChromaSubsampling::k444));
  Picture& p = *r.picture;
  cinfo.out_color_space = JCS_YCbCr;
  cinfo.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&cinfo);
  JSAMPARRAY line = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                               static_cast<JDIMENSION>(width) * 3, 1);
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    if (jpeg_read_scanlines(&cinfo, line, 1) != 1) {
      std::snprintf(r.message, sizeof r.message, "no data");
      return false;
    }
    const int local = y % band_rows;
    uint8_t *ys = p.row(local), *cbs = p.cb_row(local), *crs = p.cr_row(local);
    for (int x = 0; x < width; ++x) {
      ys[x] = line[0][3 * x];
      cbs[x] = line[0][3 * x + 1];
      crs[x] = line[0][3 * x + 2];
    }
    FlushBand(sink, p, band_rows, y + 1, height);
  }
  return true;
}

bool ReadJpeg(JpegReader& r, std::span<const uint8_t> data, BandSink* sink) {
  jpeg_decompress_struct& cinfo = r.cinfo;
  cinfo.err = jpeg_std_error(&r.err);
  r.err.error_exit = Fail;
  r.err.emit_message = OnMessage;
  cinfo.client_data = &r;
  if (setjmp(r.jump)) return false;
  jpeg_create_decompress(&cinfo);
  r.created = true;
  r.progress.progress_monitor = OnProgress;
  cinfo.progress = &r.progress;
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  r.error = CheckPictureSize("jpeg", cinfo.image_width, cinfo.image_height);
  if (r.error) return false;

  bool ok = false;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      ok = ReadInterleaved(r, PictureKind::kGray8, JCS_GRAYSCALE, sink);
      break;
    case JCS_YCbCr:
      if (cinfo.num_components != 3) {
        std::snprintf(r.message, sizeof r.message, "%d components in a YCbCr file", cinfo.num_components);
        return false;
      }
      if (auto subsampling = SubsamplingOf(cinfo)) {
        ok = ReadRawPlanes(r, *subsampling, sink);
      } else {
        ok = ReadUpsampledYCbCr(r, sink);
      }
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      ok = ReadInterleaved(r, PictureKind::kCMYK, JCS_CMYK, sink);
      break;
    case JCS_RGB:
      ok = ReadInterleaved(r, PictureKind::kRGBA8, JCS_EXT_RGBA, sink);
      break;
    default:
      std::snprintf(r.message, sizeof r.message, "unsupported colour space with %d components",
                    cinfo.num_components);
      return false;
  }
  if (!ok) return false;
  // Reads up to the end marker, so that a file cut short after its last scan fails too.
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

Result<Picture> DecodeJpeg(std::span<const uint8_t> data) {
  JpegReader reader;
  if (!ReadJpeg(reader, data, nullptr)) {
    if (reader.error) return *reader.error;
    return Error{std::string("jpeg: ") + reader.message};
  }
  return std::move(*reader.picture);
}

std::optional<Error> DecodeJpegInBands(std::span<const uint8_t> data, BandSink& sink) {
  JpegReader reader;
  if (ReadJpeg(reader, data, &sink)) return {};
  if (reader.error) return *reader.error;
  return Error{std::string("jpeg: ") + reader.message};
}

std::optional<PictureHeader> ReadJpegHeader(std::span<const uint8_t> data) {
  JpegReader reader;
  jpeg_decompress_struct& cinfo = reader.cinfo;
  cinfo.err = jpeg_std_error(&reader.err);
  reader.err.error_exit = Fail;
  reader.err.emit_message = OnMessage;
  cinfo.client_data = &reader;
  if (setjmp(reader.jump)) return {};
  jpeg_create_decompress(&cinfo);
  reader.created = true;
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  PictureHeader header{cinfo.image_width, cinfo.image_height, 0};
  if (cinfo.num_components <= 0 || cinfo.max_h_samp_factor <= 0 || cinfo.max_v_samp_factor <= 0)
    return header;
  const uint64_t max_h = static_cast<uint64_t>(cinfo.max_h_samp_factor) * DCTSIZE;
  const uint64_t max_v = static_cast<uint64_t>(cinfo.max_v_samp_factor) * DCTSIZE;
  const uint64_t mcu_cols = (cinfo.image_width + max_h - 1) / max_h,
                 mcu_rows = (cinfo.image_height + max_v - 1) / max_v;
  // The planes as ReadRawPlanes pads them (an upper bound for the other layouts' samples too), and the
  // whole-image coefficient buffer libjpeg keeps for a file of several scans (2 bytes per coefficient).
  uint64_t samples = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    samples += mcu_cols * comp.h_samp_factor * DCTSIZE * mcu_rows * comp.v_samp_factor * DCTSIZE;
  }
  const uint64_t pixels = uint64_t{cinfo.image_width} * cinfo.image_height;
  header.decode_bytes = std::max(samples, pixels * (cinfo.jpeg_color_space == JCS_RGB ? 4 : 1));
  header.in_bands = true;
  if (jpeg_has_multiple_scans(&cinfo)) header.held_bytes = samples * 2;
  header.decode_bytes += header.held_bytes;
  return header;
}

// The AVX-512 kernel set (see kernels.h; F, DQ, BW and VL), chosen at run time when the processor has them.
// Eight rows per vector in the horizontal pass, eight pixels per vector in the vertical one. The same IEEE
// operations in the same order as the portable set: only the width of the vectors differs.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "models/picture/working_form.h"
#include "models/picture/working_form_avx512.h"
#include "models/resample/kernels_impl.h"
#include "models/resample/weight_table.h"

#if defined(__x86_64__)

// GCC 12's AVX-512 headers start some intrinsics from an undefined vector and then warn about it once
// inlined: the warnings are about the header, so they are silenced for its lines alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#define AVX512 __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl")))

namespace {

constexpr int kRows = 8;
static_assert(kRows <= kMaxRowGroup);

// One channel of eight pixels, scaled: plus 0.5, clamped to [0, 255.5] (max() returns its second operand
// for a NaN first one, so 0 * inf lanes become 0), lanes outside `keep` set to 0, truncated. trunc(x) <= 0
// exactly when x < 1 and > 255 exactly when x >= 256, so the clamp gives the same bytes as clamping after.
AVX512 inline __m256i Byte(__m512d x, __mmask8 keep) {
  x = _mm512_min_pd(_mm512_max_pd(_mm512_add_pd(x, _mm512_set1_pd(0.5)), _mm512_setzero_pd()),
                    _mm512_set1_pd(255.5));
  return _mm512_cvttpd_epi32(_mm512_maskz_mov_pd(keep, x));
}

// Eight pixels from their sums, one channel per vector (lane i: pixel i), each lane's R, G, B, A bytes as
// one 32-bit word: colour times 1 / A, alpha A, rounded as above; a lane with A = 0 gives (0, 0, 0, 0).
AVX512 inline __m256i Finish8(__m512d r, __m512d g, __m512d b, __m512d a) {
  const __mmask8 keep = _mm512_cmp_pd_mask(a, _mm512_setzero_pd(), _CMP_NEQ_UQ);
  const __m512d inv = _mm512_div_pd(_mm512_set1_pd(1.0), a);
  __m256i px = Byte(_mm512_mul_pd(r, inv), keep);
  px = _mm256_or_si256(px, _mm256_slli_epi32(Byte(_mm512_mul_pd(g, inv), keep), 8));
  px = _mm256_or_si256(px, _mm256_slli_epi32(Byte(_mm512_mul_pd(b, inv), keep), 16));
  return _mm256_or_si256(px, _mm256_slli_epi32(Byte(a, keep), 24));
}

// The four channel sums of eight lanes (rows of a horizontal pass, pixels of a vertical one); also a source
// pixel's channels.
struct Sums {
  __m512d r, g, b, a;
};

AVX512 inline Sums Zero() {
  return {_mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd(), _mm512_setzero_pd()};
}

// What both passes' operations share (see kernels_walk.h): a source pixel's channels of eight lanes, as
// Sums (alpha unused when opaque), with its weight added to sums.
struct LaneOps {
  using Sums = ::Sums;
  AVX512 static Sums Zero() { return ::Zero(); }

  template <bool kOpaque>
  AVX512 static void Add(Sums& s, const Sums& p, const double* w) {
    __m512d wt = _mm512_set1_pd(*w);
    if constexpr (!kOpaque) {
      wt = _mm512_mul_pd(p.a, wt);  // a * w, per lane
      s.a = _mm512_add_pd(s.a, wt);
    }
    s.r = _mm512_add_pd(s.r, _mm512_mul_pd(p.r, wt));
    s.g = _mm512_add_pd(s.g, _mm512_mul_pd(p.g, wt));
    s.b = _mm512_add_pd(s.b, _mm512_mul_pd(p.b, wt));
  }
};

// One channel of eight opaque pixels: times 1 / A, plus 0.5, clamped to [0, 255.5] and truncated, as Byte()
// does (the sums of opaque rows are finite and A is not 0, so no lane needs its mask).
AVX512 inline __m256i OpaqueByte(__m512d x, __m512d inv) {
  x = _mm512_add_pd(_mm512_mul_pd(x, inv), _mm512_set1_pd(0.5));
  return _mm512_cvttpd_epi32(_mm512_min_pd(_mm512_max_pd(x, _mm512_setzero_pd()), _mm512_set1_pd(255.5)));
}

// The horizontal pass: each vector holds one channel of the eight rows. Six destination pixels at once in
// opaque rows keep 18 chains of adds going side by side: with the nine of three pixels, the adds' latency
// left the multipliers idle about a quarter of the time.
struct HorizontalOps : LaneOps {
  static constexpr int kRows = ::kRows;
  static constexpr int kWideOpaque = 6;

  template <bool kOpaque>
  AVX512 static Sums LoadDoubles(const double* p) {
    return {_mm512_loadu_pd(p), _mm512_loadu_pd(p + 8), _mm512_loadu_pd(p + 16),
            kOpaque ? _mm512_setzero_pd() : _mm512_loadu_pd(p + 24)};
  }

  // Destination pixel v of the eight rows from its sums. Opaque rows share their alpha sum, the table's, so
  // 1 / A and the alpha byte are worked out once for the eight rows, and the channels go to bytes through the
  // packs (their values already lie in [0, 255]).
  template <bool kOpaque>
  AVX512 static void Finish(Sums s, const WeightTable& t, int64_t v, uint8_t* const* out) {
    alignas(32) uint32_t px[kRows];
    const double a = kOpaque ? t.opaque_alpha[v] : 0;
    if (kOpaque && a != 0) {
      const __m512d inv = _mm512_set1_pd(1.0 / a);
      const __m256i alpha = _mm256_set1_epi32(static_cast<int32_t>(std::min(std::max(a + 0.5, 0.0), 255.5)));
      const __m256i rg = _mm256_packs_epi32(OpaqueByte(s.r, inv), OpaqueByte(s.g, inv));
      const __m256i ba = _mm256_packs_epi32(OpaqueByte(s.b, inv), alpha);
      // Per 128-bit lane (rows 0-3, then 4-7): four R bytes, four G, four B, four A; then pixel by pixel.
      const __m256i planar = _mm256_packus_epi16(rg, ba);
      const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8,
                                             12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
      _mm256_store_si256(reinterpret_cast<__m256i*>(px),
                         _mm256_shuffle_epi8(planar, order));  // lane j: row j
    } else {
      if constexpr (kOpaque) s.a = _mm512_set1_pd(a);
      _mm256_store_si256(reinterpret_cast<__m256i*>(px), Finish8(s.r, s.g, s.b, s.a));
    }
    for (int j = 0; j < kRows; ++j) std::memcpy(out[j] + 4 * v, &px[j], 4);
  }
};

AVX512 bool PixelsOpaque(const uint8_t* px, int64_t n) {
  // Only the alpha bytes count: colour bytes are forced to 255.
  const __m512i colour = _mm512_set1_epi32(0x00FFFFFF), ones = _mm512_set1_epi8(-1);
  __m512i min = ones;
  int64_t i = 0;
  for (; i + 16 <= n; i += 16)
    min = _mm512_min_epu8(min, _mm512_or_si512(_mm512_loadu_si512(px + 4 * i), colour));
  bool opaque = _mm512_cmpneq_epi8_mask(min, ones) == 0;
  for (; i < n; ++i) opaque = opaque && px[4 * i + 3] == 255;
  return opaque;
}

// Makes the compiler keep the bytes just stored in `bytes` in memory and read them back from there: left to
// itself, GCC moves each eight-byte piece into place with two or three shuffles instead, and the shuffle port
// is the one these conversions run out of (a zero-extending load from memory costs it one).
template <class T>
inline void InMemory(T& bytes) {
  asm("" : "+m"(bytes));
}

// Eight bytes as eight doubles, stored at d.
AVX512 inline void StoreDoubles(double* d, const uint8_t* bytes) {
  _mm512_storeu_pd(
      d, _mm512_cvtepi64_pd(_mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)))));
}

// The byte transpose of RowsToDoubles: x[j] holds pixels of row j (four per 128-bit lane); afterwards, lane L
// of lo[q] holds channels 0 and 1 of the lane's pixel q for the eight rows (eight bytes each), hi[q]
// channels 2 and 3. Unpacks work within lanes, so one zmm instruction does four lanes' work.
template <class V, V (*Lo8)(V, V), V (*Hi8)(V, V), V (*Lo16)(V, V), V (*Hi16)(V, V), V (*Lo32)(V, V),
          V (*Hi32)(V, V)>
AVX512 inline void Transpose(const V (&x)[kRows], V (&lo)[4], V (&hi)[4]) {
  V a[8], b[8];
  for (int j = 0; j < 4; ++j) {                  // pairs of rows (2j, 2j + 1) interleaved byte by byte
    a[2 * j] = Lo8(x[2 * j], x[2 * j + 1]);      // bytes 0..7 of each lane
    a[2 * j + 1] = Hi8(x[2 * j], x[2 * j + 1]);  // bytes 8..15
  }
  for (int h = 0; h < 2; ++h) {  // rows 0..3 (h = 0) and 4..7 (h = 1): four bytes of one column together
    const V* p = a + 4 * h;
    b[4 * h] = Lo16(p[0], p[2]);      // bytes 0..3
    b[4 * h + 1] = Hi16(p[0], p[2]);  // 4..7
    b[4 * h + 2] = Lo16(p[1], p[3]);  // 8..11
    b[4 * h + 3] = Hi16(p[1], p[3]);  // 12..15
  }
  for (int q = 0; q < 4; ++q) {
    lo[q] = Lo32(b[q], b[4 + q]);  // bytes 4q and 4q + 1 of the eight rows
    hi[q] = Hi32(b[q], b[4 + q]);  // 4q + 2 and 4q + 3
  }
}

AVX512 inline __m512i Lo8(__m512i a, __m512i b) { return _mm512_unpacklo_epi8(a, b); }
AVX512 inline __m512i Hi8(__m512i a, __m512i b) { return _mm512_unpackhi_epi8(a, b); }
AVX512 inline __m512i Lo16(__m512i a, __m512i b) { return _mm512_unpacklo_epi16(a, b); }
AVX512 inline __m512i Hi16(__m512i a, __m512i b) { return _mm512_unpackhi_epi16(a, b); }
AVX512 inline __m512i Lo32(__m512i a, __m512i b) { return _mm512_unpacklo_epi32(a, b); }
AVX512 inline __m512i Hi32(__m512i a, __m512i b) { return _mm512_unpackhi_epi32(a, b); }
AVX512 inline __m128i Lo8(__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }
AVX512 inline __m128i Hi8(__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }
AVX512 inline __m128i Lo16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
AVX512 inline __m128i Hi16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
AVX512 inline __m128i Lo32(__m128i a, __m128i b) { return _mm_unpacklo_epi32(a, b); }
AVX512 inline __m128i Hi32(__m128i a, __m128i b) { return _mm_unpackhi_epi32(a, b); }

// Pixels u .. u + 4 * kLanes - 1 of the eight rows, x[j] holding row j's: transposed in registers, stored,
// and widened to doubles straight from those bytes (a zero-extending load is cheaper than moving bytes
// between registers).
template <class V>
AVX512 inline void StoreBlock(const V (&x)[kRows], int64_t u, int channels, double* buf) {
  constexpr int kLanes = sizeof(V) / 16;
  V lo[4], hi[4];
  Transpose<V, Lo8, Hi8, Lo16, Hi16, Lo32, Hi32>(x, lo, hi);
  alignas(64) uint8_t low[4][sizeof(V)], high[4][sizeof(V)];
  for (int q = 0; q < 4; ++q) std::memcpy(low[q], &lo[q], sizeof(V)), std::memcpy(high[q], &hi[q], sizeof(V));
  InMemory(low), InMemory(high);
  for (int lane = 0; lane < kLanes; ++lane)
    for (int q = 0; q < 4; ++q) {
      double* d = buf + (u + 4 * lane + q) * channels * kRows;
      StoreDoubles(d, low[q] + 16 * lane);
      StoreDoubles(d + kRows, low[q] + 16 * lane + 8);
      StoreDoubles(d + 2 * kRows, high[q] + 16 * lane);
      if (channels == 4) StoreDoubles(d + 3 * kRows, high[q] + 16 * lane + 8);
    }
}

template <class V>
AVX512 inline void Block(const uint8_t* const* rows, int64_t u, int channels, double* buf) {
  V x[kRows];
  for (int j = 0; j < kRows; ++j) std::memcpy(&x[j], rows[j] + 4 * u, sizeof(V));
  StoreBlock(x, u, channels, buf);
}

AVX512 void RowsToDoubles(const uint8_t* const* rows, int64_t n, int channels, double* buf) {
  int64_t u = 0;
  for (; u + 16 <= n; u += 16) Block<__m512i>(rows, u, channels, buf);
  for (; u + 4 <= n; u += 4) Block<__m128i>(rows, u, channels, buf);
  for (; u < n; ++u)
    for (int c = 0; c < channels; ++c)
      for (int j = 0; j < kRows; ++j) buf[(u * channels + c) * kRows + j] = rows[j][4 * u + c];
}

// Eight rows read side by side in short stretches defeat the hardware prefetcher: the samples this far
// ahead in each row are asked for in time. (The address is only a hint: past a row's end it is harmless.)
constexpr int64_t kAhead = 512;
AVX512 inline void Prefetch(const uint8_t* row, int64_t at) {
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(row) + static_cast<uintptr_t>(at)),
               _MM_HINT_T0);
}

// The YCbCr rows' pixels converted 16 at a time in registers, each block's chroma terms shared by the rows
// that share its chroma rows, then transposed and widened as RowsToDoubles does.
AVX512 void YCbCrToDoubles(const YCbCrRows& s, int64_t x, int64_t n, double* buf) {
  const int sx = s.chroma_shift_x;
  // Which of the chroma samples loaded for a block each of its pixels takes, and how many to load: the same
  // for every block, as they start 16 columns apart. Masked loads read no byte past those samples.
  alignas(16) uint8_t spread[16];
  for (int i = 0; i < 16; ++i) spread[i] = static_cast<uint8_t>(((x + i) >> sx) - (x >> sx));
  const __m128i pick = _mm_load_si128(reinterpret_cast<const __m128i*>(spread));
  const __mmask16 samples = static_cast<__mmask16>((1u << (spread[15] + 1)) - 1);
  // The rows that start a chroma row of their own (the others share the previous row's terms).
  bool fresh[kRows];
  for (int j = 0; j < kRows; ++j) fresh[j] = j == 0 || s.cb[j] != s.cb[j - 1] || s.cr[j] != s.cr[j - 1];
  int64_t u = 0;
  for (; u + 16 <= n; u += 16) {
    const int64_t at = x + u, chroma_at = at >> sx;
    __m512i px[kRows];
    YCbCrChroma16 chroma{};
    // Unrolled, so that the rows' pixels stay in registers for the transpose.
#pragma GCC unroll 8
    for (int j = 0; j < kRows; ++j) {
      if (fresh[j]) {
        const __m128i cb = _mm_shuffle_epi8(_mm_maskz_loadu_epi8(samples, s.cb[j] + chroma_at), pick);
        const __m128i cr = _mm_shuffle_epi8(_mm_maskz_loadu_epi8(samples, s.cr[j] + chroma_at), pick);
        chroma = YCbCrChroma(cb, cr);
        Prefetch(s.cb[j], chroma_at + (kAhead >> sx));
        Prefetch(s.cr[j], chroma_at + (kAhead >> sx));
      }
      px[j] = YCbCrLanePlanar(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s.luma[j] + at)), chroma);
      Prefetch(s.luma[j], at + kAhead);
    }
    // With each lane's bytes channel after channel, the transpose's lo[c] holds channel c of the lane's
    // pixels 0 and 1 (eight rows each), hi[c] of its pixels 2 and 3.
    __m512i lo[4], hi[4];
    Transpose<__m512i, Lo8, Hi8, Lo16, Hi16, Lo32, Hi32>(px, lo, hi);
    alignas(64) uint8_t low[3][64], high[3][64];
    for (int c = 0; c < 3; ++c) std::memcpy(low[c], &lo[c], 64), std::memcpy(high[c], &hi[c], 64);
    InMemory(low), InMemory(high);
    for (int lane = 0; lane < 4; ++lane)
      for (int c = 0; c < 3; ++c) {
        double* d = buf + ((u + 4 * lane) * 3 + c) * kRows;
        StoreDoubles(d, low[c] + 16 * lane);
        StoreDoubles(d + 3 * kRows, low[c] + 16 * lane + 8);
        StoreDoubles(d + 6 * kRows, high[c] + 16 * lane);
        StoreDoubles(d + 9 * kRows, high[c] + 16 * lane + 8);
      }
  }
  for (; u < n; ++u) {
    const int64_t at = x + u;
    for (int j = 0; j < kRows; ++j) {
      const Rgba8 c = YCbCrToRgba(s.luma[j][at], s.cb[j][at >> sx], s.cr[j][at >> sx]);
      double* d = buf + u * 3 * kRows + j;
      d[0] = c.r, d[kRows] = c.g, d[2 * kRows] = c.b;
    }
  }
}

// Grey rows: bytes transposed as RowsToDoubles transposes pixels (lo[q] then holds lane pixels 4q and 4q + 1
// of the eight rows, hi[q] pixels 4q + 2 and 4q + 3), each pixel widened once and stored as its three
// channels.
template <class V>
AVX512 inline void GrayBlock(const uint8_t* const* rows, int64_t u, double* buf) {
  constexpr int kLanes = sizeof(V) / 16;
  V x[kRows], lo[4], hi[4];
  for (int j = 0; j < kRows; ++j) std::memcpy(&x[j], rows[j] + u, sizeof(V));
  Transpose<V, Lo8, Hi8, Lo16, Hi16, Lo32, Hi32>(x, lo, hi);
  alignas(64) uint8_t low[4][sizeof(V)], high[4][sizeof(V)];
  for (int q = 0; q < 4; ++q) std::memcpy(low[q], &lo[q], sizeof(V)), std::memcpy(high[q], &hi[q], sizeof(V));
  InMemory(low), InMemory(high);
  for (int lane = 0; lane < kLanes; ++lane)
    for (int q = 0; q < 4; ++q)
      for (int p = 0; p < 4; ++p) {
        const uint8_t* g = (p < 2 ? low[q] : high[q]) + 16 * lane + 8 * (p & 1);
        const __m512d v =
            _mm512_cvtepi64_pd(_mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g))));
        double* d = buf + (u + 16 * lane + 4 * q + p) * 3 * kRows;
        _mm512_storeu_pd(d, v), _mm512_storeu_pd(d + kRows, v), _mm512_storeu_pd(d + 2 * kRows, v);
      }
}

AVX512 void GrayToDoubles(const uint8_t* const* rows, int64_t n, double* buf) {
  int64_t u = 0;
  for (; u + 64 <= n; u += 64) GrayBlock<__m512i>(rows, u, buf);
  for (; u + 16 <= n; u += 16) GrayBlock<__m128i>(rows, u, buf);
  for (; u < n; ++u)
    for (int j = 0; j < kRows; ++j)
      for (int c = 0; c < 3; ++c) buf[(u * 3 + c) * kRows + j] = rows[j][u];
}

// The walks and the vertical pass's operations twice, for processors without and with VBMI (the vertical
// pass's widening differs, nothing else; the horizontal pass takes the plain walk).
namespace plain {
#define KERNEL_TARGET AVX512
#define VERTICAL_VBMI 0
#include "models/resample/kernels_avx512_vertical.h"
#include "models/resample/kernels_walk.h"
#undef VERTICAL_VBMI
#undef KERNEL_TARGET
}  // namespace plain

namespace vbmi {
#define KERNEL_TARGET __attribute__((target("avx512f,avx512dq,avx512bw,avx512vl,avx512vbmi")))
#define VERTICAL_VBMI 1
#include "models/resample/kernels_avx512_vertical.h"
#include "models/resample/kernels_walk.h"
#undef VERTICAL_VBMI
#undef KERNEL_TARGET
}  // namespace vbmi

}  // namespace

const ResampleKernels kAvx512Kernels = {.name = "avx512",
                                        .row_group = kRows,
                                        .pixels_opaque = PixelsOpaque,
                                        .rows_to_doubles = RowsToDoubles,
                                        .ycbcr_to_doubles = YCbCrToDoubles,
                                        .gray_to_doubles = GrayToDoubles,
                                        .horizontal_rows = plain::HorizontalRows<HorizontalOps>,
                                        .vertical_group = plain::VerticalOps::kGroup,
                                        .vertical_rows = plain::VerticalRows<plain::VerticalOps>};

// The same with VBMI's widening in the vertical pass.
const ResampleKernels kAvx512VbmiKernels = {.name = "avx512vbmi",
                                            .row_group = kRows,
                                            .pixels_opaque = PixelsOpaque,
                                            .rows_to_doubles = RowsToDoubles,
                                            .ycbcr_to_doubles = YCbCrToDoubles,
                                            .gray_to_doubles = GrayToDoubles,
                                            .horizontal_rows = plain::HorizontalRows<HorizontalOps>,
                                            .vertical_group = vbmi::VerticalOps::kGroup,
                                            .vertical_rows = vbmi::VerticalRows<vbmi::VerticalOps>};

#endif

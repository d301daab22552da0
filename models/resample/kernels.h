// The arithmetic of the passes, one set per instruction set (chosen at run time), behind one table.
//
// Horizontal pass: a group of source rows at a time (four, or eight for AVX-512), converted once to doubles
// laid out channel-planar across the rows ([pixel][channel][row]), so one weight multiplies a vector of the
// group's rows and every multiply and add does useful work. Each row's sums still run over its taps in
// increasing order: the vectors only put independent sums side by side. Three destination pixels are taken
// at once over their overlapping windows, in stretches read by one, two or three of them, so that each
// source pixel is loaded once for all that read it (the loads, not the arithmetic, were the limit); the
// AVX-512 set takes six for opaque rows, whose 18 chains of adds hide the adds' latency.
// Vertical pass: a group of destination rows at a time, a vector of pixels per channel, with the sums of
// every row of the group in registers; the group walks the union of its rows' windows once, so each source
// row is widened once for all the group's rows that read it, and each row still adds its taps in order (the
// portable set takes one row at a time).
// Opaque sources skip the alpha channel: a * w is then the table's weights255, and the alpha sum the
// table's opaque_alpha, which adds the same numbers in the same order.
// This code is compiled with -ffp-contract=off: a fused multiply-add would round differently.
#pragma once

#include <cstdint>

struct WeightTable;

// The most rows any horizontal kernel takes at once.
inline constexpr int kMaxRowGroup = 8;

// A horizontal pass's group of rows of a YCbCr picture: each row's luma samples and the chroma rows covering
// it, all from column 0; chroma_shift_x is ChromaShiftX of the picture's subsampling.
struct YCbCrRows {
  const uint8_t* luma[kMaxRowGroup];
  const uint8_t* cb[kMaxRowGroup];
  const uint8_t* cr[kMaxRowGroup];
  int chroma_shift_x;
};

struct ResampleKernels {
  const char* name;
  // Rows the horizontal kernels take at once (at most kMaxRowGroup).
  int row_group;
  // True when every alpha byte of n working-form pixels is 255.
  bool (*pixels_opaque)(const uint8_t* px, int64_t n);
  // The group's rows' n working-form pixels as doubles: buf[(u * channels + c) * row_group + j] is channel c
  // of pixel u of rows[j]; channels is 3 (colour only, for opaque rows) or 4.
  void (*rows_to_doubles)(const uint8_t* const* rows, int64_t n, int channels, double* buf);
  // Pixels x .. x + n - 1 of the group's YCbCr rows, converted by the working form's YCbCr rule and laid out
  // as rows_to_doubles lays out opaque rows (3 channels): one pass over the samples instead of writing and
  // reading working-form rows. Null when the set has none; the rows are then read into the working form.
  void (*ycbcr_to_doubles)(const YCbCrRows& rows, int64_t x, int64_t n, double* buf);
  // The same for the group's rows of n grey samples (one byte each, as Gray8 stores them). Null when none.
  void (*gray_to_doubles)(const uint8_t* const* rows, int64_t n, double* buf);
  // Destination pixels v0 .. v1 - 1 of the group's rows of a horizontal pass from `buf`, which holds source
  // pixels from `lo` on (as rows_to_doubles lays them out, 3 channels when opaque, else 4) up to the end of
  // those pixels' windows; destination pixel v of row j goes to out[j] + 4 * v.
  void (*horizontal_rows)(const double* buf, int64_t lo, bool opaque, const WeightTable& t, int64_t v0,
                          int64_t v1, uint8_t* const* out);
  // Destination rows a vertical_rows call best takes at once.
  int vertical_group;
  // Destination rows i0 .. i1 - 1 of a vertical pass by table t, n pixels each: slot k of row i adds pixel x
  // of rows[t.start[i] + k - base] (working form), with the weights255 when opaque (every row those slots
  // read is opaque; the alpha sum is then the table's opaque_alpha), else the plain weights. Row i goes to
  // out[i - i0].
  void (*vertical_rows)(const uint8_t* const* rows, int64_t base, bool opaque, const WeightTable& t,
                        int64_t i0, int64_t i1, int64_t n, uint8_t* const* out);
};

enum class KernelSet : uint8_t { kPortable, kAvx2, kAvx512, kAvx512Vbmi };

// The set in use: the fastest the processor has, unless a test chose another. A pass reads it once.
const ResampleKernels& Kernels();

// The fastest set this processor runs.
KernelSet FastestKernels();

// Tests run every set: uses `set` from now on and returns true, or returns false (and changes nothing)
// when the processor lacks it.
bool UseKernels(KernelSet set);

// The arithmetic of the passes, cloned per instruction set (chosen at run time).
//
// Horizontal pass: four source rows at a time, converted once to doubles laid out channel-planar across the
// rows ([pixel][channel][row]), so one weight multiplies a vector of four rows and every multiply and add
// does useful work. Each row's sums still run over its taps in increasing order: the vectors only put four
// independent sums side by side. The AVX2 version takes three destination pixels at once over their
// overlapping windows, in stretches read by one, two or three of them, so that each source pixel is loaded
// once for all that read it (the loads, not the arithmetic, were its limit).
// Vertical pass: each destination pixel's taps are walked in order with its sums kept in registers, four
// pixels per vector and channel.
// Opaque sources skip the alpha channel: a * w is then the table's weights255, and the alpha sum the
// table's opaque_alpha, which adds the same numbers in the same order.
// This code is compiled with -ffp-contract=off: a fused multiply-add would round differently.
#pragma once

#include <cstdint>

struct WeightTable;

// Rows the horizontal kernels take at once.
inline constexpr int kRowGroup = 4;

// True when every alpha byte of the four rows' n working-form pixels is 255.
bool RowsOpaque(const uint8_t* const rows[kRowGroup], int64_t n);

// The four rows' n working-form pixels as doubles: buf[(u * channels + c) * 4 + j] is channel c of pixel u
// of rows[j]; channels is 3 (colour only, for opaque rows) or 4.
void RowsToDoubles(const uint8_t* const rows[kRowGroup], int64_t n, int channels, double* buf);

// Four destination rows of a horizontal pass from `buf` (source pixels t.lo .. t.hi - 1, 3 channels when
// opaque, else 4); destination pixel v of row j goes to out[j] + 4 * v.
void HorizontalRows(const double* buf, bool opaque, const WeightTable& t, uint8_t* const out[kRowGroup]);

// n destination pixels of a vertical pass: tap k adds pixel x of rows[k] (working form) with weight w[k]
// (the weights255 when every tap row is opaque, with alpha sum opaque_alpha; else the plain weights).
void VerticalRow(const uint8_t* const* rows, const double* w, int64_t taps, bool opaque, double opaque_alpha,
                 int64_t n, uint8_t* out);

// True when every alpha byte of n working-form pixels is 255.
bool PixelsOpaque(const uint8_t* px, int64_t n);

// Tests run both versions: true selects the portable kernels, false the fastest the processor has.
// Returns whether a faster version exists at all.
bool UsePortableKernels(bool portable);

// The arithmetic of a pass, vectorised across the four channels of a pixel and cloned per instruction set
// (chosen at run time). Each pixel is a group of four doubles (R, G, B, 1) so that one multiply by a * w
// gives (r * aw, g * aw, b * aw, aw): the channel sums and the alpha sum of the rules, tap by tap in order.
// This code is compiled with -ffp-contract=off: a fused multiply-add would round differently.
#pragma once

#include <cstdint>

struct WeightTable;

// Working-form pixels to (R, G, B, 1) doubles and their alphas; true when every pixel is opaque.
bool ToDoubles(const uint8_t* px, int64_t n, double* rgb1, double* alpha);

// One destination row of a horizontal pass; rgb1 and alpha hold source pixels lo .. hi - 1 of the table.
void HorizontalRow(const double* rgb1, const double* alpha, bool opaque, const WeightTable& table,
                   uint8_t* out);

// Adds one tap of a vertical pass: acc[x] += (r, g, b, 1) * (a * w) for n working-form pixels.
void AccumulateRow(const uint8_t* px, int64_t n, double w, double* acc);

// The destination pixels of n accumulated sums: colour times 1 / A, alpha A, each trunc(x + 0.5) clamped.
void FinishRow(const double* acc, int64_t n, uint8_t* out);

// Tests run both versions: true selects the portable kernels, false the fastest the processor has.
// Returns whether a faster version exists at all.
bool UsePortableKernels(bool portable);

// The per-instruction-set versions behind kernels.h: a portable one (GCC vector extensions, any x86-64 or
// other processor) and an AVX2 one. kernels.cpp picks one when the process starts.
#pragma once

#include <cstdint>

#include "models/resample/kernels.h"

bool PixelsOpaquePortable(const uint8_t* px, int64_t n);
void RowsToDoublesPortable(const uint8_t* const rows[kRowGroup], int64_t n, int channels, double* buf);
void HorizontalRowsPortable(const double* buf, bool opaque, const WeightTable& t,
                            uint8_t* const out[kRowGroup]);
void VerticalRowPortable(const uint8_t* const* rows, const double* w, int64_t taps, bool opaque,
                         double opaque_alpha, int64_t n, uint8_t* out);

#if defined(__x86_64__)
bool PixelsOpaqueAvx2(const uint8_t* px, int64_t n);
void RowsToDoublesAvx2(const uint8_t* const rows[kRowGroup], int64_t n, int channels, double* buf);
void HorizontalRowsAvx2(const double* buf, bool opaque, const WeightTable& t, uint8_t* const out[kRowGroup]);
void VerticalRowAvx2(const uint8_t* const* rows, const double* w, int64_t taps, bool opaque,
                     double opaque_alpha, int64_t n, uint8_t* out);
#endif

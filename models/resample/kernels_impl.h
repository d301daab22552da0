// The per-instruction-set versions behind kernels.h: a portable one (GCC vector extensions, any x86-64 or
// other processor) and an AVX2 one. kernels.cpp picks one when the process starts.
#pragma once

#include <cstdint>

struct WeightTable;

bool ToDoublesPortable(const uint8_t* px, int64_t n, double* rgb1, double* alpha);
void HorizontalRowPortable(const double* rgb1, const double* alpha, bool opaque, const WeightTable& t,
                           uint8_t* out);
void AccumulateRowPortable(const uint8_t* px, int64_t n, double w, double* acc);
void FinishRowPortable(const double* acc, int64_t n, uint8_t* out);

#if defined(__x86_64__)
bool ToDoublesAvx2(const uint8_t* px, int64_t n, double* rgb1, double* alpha);
void HorizontalRowAvx2(const double* rgb1, const double* alpha, bool opaque, const WeightTable& t,
                       uint8_t* out);
void AccumulateRowAvx2(const uint8_t* px, int64_t n, double w, double* acc);
void FinishRowAvx2(const double* acc, int64_t n, uint8_t* out);
#endif

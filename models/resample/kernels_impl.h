// The per-instruction-set kernel sets behind kernels.h: a portable one (GCC vector extensions, any
// processor), and on x86-64 an AVX2 one, an AVX-512 (F, DQ, BW, VL) one and the same with VBMI (its
// vertical pass widens with byte permutes). kernels.cpp picks one. Which pixels or rows they sum together,
// over which stretches of their windows, is kernels_walk.h, shared by all of them.
#pragma once

#include "models/resample/kernels.h"

extern const ResampleKernels kPortableKernels;
#if defined(__x86_64__)
extern const ResampleKernels kAvx2Kernels;
extern const ResampleKernels kAvx512Kernels;
extern const ResampleKernels kAvx512VbmiKernels;
#endif

// The most one lossless encode (method 6, quality 100, as the conversions encode) of a width x height picture
// holds at once, whatever the picture shows: counted from what libwebp 1.2's lossless encoder allocates, not
// measured. What the charges of a conversion's encoders start from, before the heap is read
// (conversion_memory.h).
#pragma once

#include <cstdint>

// `two_threads`: the trials run on two encoders at once (thread_level 1), each holding its own copy of all.
// `palette`: the picture is known to have at most 256 colours (FitsPalette), for which the encoder takes
// larger tiles of histograms (a 200x200 one gets 625 histograms instead of 2500: 40 MiB less).
uint64_t LosslessEncodeBytes(int width, int height, bool two_threads, bool palette = false);

// The number of histograms of the picture's entropy image: one per tile of 2^histo_bits pixels a side, the
// smallest tile with at most 2600 of them, from 2x2 (8x8 with a palette) on; not monotone in the size.
uint64_t HistogramImageSize(int width, int height, bool palette = false);

// Whether the `count` pixels have at most 256 distinct values, as the encoder counts them for its palette.
bool FitsPalette(const uint32_t* pixels, uint64_t count);

// The most one lossless encode (method 6, quality 100, as the conversions encode) of a width x height picture
// holds at once, whatever the picture shows: counted from what libwebp 1.2's lossless encoder allocates, not
// measured. What the charges of a conversion's encoders start from, before the heap is read
// (conversion_memory.h).
#pragma once

#include <cstdint>

// `two_threads`: the trials run on two encoders at once (thread_level 1), each holding its own copy of all.
uint64_t LosslessEncodeBytes(int width, int height, bool two_threads);

// The number of histograms of the picture's entropy image (one per tile of 2^histo_bits pixels a side), at
// the smallest tile the encoder may choose: it takes larger tiles when the picture has a palette.
uint64_t HistogramImageSize(int width, int height);

// Weight tables of recent passes, shared by all requests. The same source sizes and requested sizes recur
// (a site's photos come from a few cameras and are shown at a few widths), and building a table costs two
// sines per tap.
//
// A fixed number of slots, each an atomic shared pointer chosen by the table's key: a lookup takes no lock
// of ours and a table stays alive while any pass still reads it, even after its slot is reused. Memory is
// bounded: tables above kMaxCachedTableBytes are built and not kept, so the cache holds at most
// kWeightCacheSlots of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "models/resample/weight_table.h"

inline constexpr size_t kWeightCacheSlots = 16;
inline constexpr size_t kMaxCachedTableBytes = size_t{1} << 20;

// The table MakeWeightTable(src_size, dst_size, first, count) would build, from the cache when it is there.
std::shared_ptr<const WeightTable> CachedWeightTable(int64_t src_size, int64_t dst_size, int64_t first,
                                                     int64_t count);

// The memory a table holds.
size_t TableBytes(const WeightTable& t);

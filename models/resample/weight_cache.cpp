#include "models/resample/weight_cache.h"

#include <array>
#include <atomic>

namespace {

struct Key {
  int64_t src_size, dst_size, first, count;
  friend bool operator==(const Key&, const Key&) = default;
};

struct Entry {
  Key key;
  WeightTable table;
};

size_t SlotOf(const Key& k) {
  uint64_t h = 0x9E3779B97F4A7C15u;
  for (const int64_t v : {k.src_size, k.dst_size, k.first, k.count}) {
    h ^= static_cast<uint64_t>(v) + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9u;
  }
  return static_cast<size_t>(h >> 32) % kWeightCacheSlots;
}

std::array<std::atomic<std::shared_ptr<const Entry>>, kWeightCacheSlots> slots;

}  // namespace

size_t TableBytes(const WeightTable& t) {
  return sizeof(WeightTable) + sizeof(int64_t) * t.start.capacity() +
         sizeof(double) * (t.weights.capacity() + t.weights255.capacity() + t.opaque_alpha.capacity());
}

std::shared_ptr<const WeightTable> CachedWeightTable(int64_t src_size, int64_t dst_size, int64_t first,
                                                     int64_t count) {
  const Key key{src_size, dst_size, first, count};
  auto& slot = slots[SlotOf(key)];
  std::shared_ptr<const Entry> entry = slot.load(std::memory_order_acquire);
  if (!entry || !(entry->key == key)) {
    auto made = std::make_shared<Entry>(Entry{key, MakeWeightTable(src_size, dst_size, first, count)});
    entry = made;
    // A table too large to keep is used once; anything else takes the slot (the one it replaces lives on
    // while a pass still holds it).
    if (TableBytes(made->table) <= kMaxCachedTableBytes) slot.store(entry, std::memory_order_release);
  }
  // Aliasing: the table keeps its whole entry alive.
  return std::shared_ptr<const WeightTable>(entry, &entry->table);
}

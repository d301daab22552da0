/*
 * Keeps the last 8 throws of each thread in a ring that NextRecord fills and FindThrow searches
 * from the newest back. The ring is thread_local, so neither needs a lock.
 */
#include "platform/throw_trace/throw_record.h"

namespace throw_trace {
namespace {

constexpr int kRingSize = 8;

struct Ring {
  ThrowRecord records[kRingSize];
  int next = 0;
  int used = 0;
};

thread_local Ring t_ring;

}  // namespace

ThrowRecord& NextRecord() {
  Ring& ring = t_ring;
  ThrowRecord& record = ring.records[ring.next];
  ring.next = (ring.next + 1) % kRingSize;
  if (ring.used < kRingSize) ++ring.used;
  return record;
}

bool FindThrow(const void* object, ThrowRecord& out) {
  Ring& ring = t_ring;
  for (int i = 1; i <= ring.used; ++i) {
    // Adding kRingSize keeps the index from going negative: with next 0 and i 1, it is 7.
    const ThrowRecord& record = ring.records[(ring.next - i + kRingSize) % kRingSize];
    if (object == nullptr || record.object == object) {
      out = record;
      return true;
    }
  }
  return false;
}

}  // namespace throw_trace

// What a GIF conversion really holds over time, against what its request reserves upfront: the process's
// heap (jemalloc's stats.allocated, sampled every millisecond) less what it held before, over one conversion
// run on its own thread alone (as under load, when no helper is lent), for GIF files given on the command
// line.
//
//   conversion_heap file.gif...
//
// The conversion runs with a reservation in a budget too large to make it wait, holding ConversionBytes()
// upfront as the service's request does. Prints per GIF: ConversionBytes(), the peak and the time-average of
// the heap held and of the reservation (what it holds upfront and what its encoders are charged as they
// grow), the share of the conversion's time the heap spends above half and above three quarters of its
// peak, the most the heap held beyond the reservation at the same moment (what was not charged), and what
// is resident (jemalloc's stats.resident, less what it was before): its peak, its most above
// the reservation at the same moment, and what is left once the conversion has returned.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "models/animation/conversion_memory.h"
#include "models/animation/convert_gif.h"
#include "models/animation/webp_worker_threads.h"
#include "models/image/decode/decode.h"
#include "platform/core/memory_budget.h"

extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

namespace {

// jemalloc's figures: stats.allocated (what is held) and stats.resident (what is held, the pages freed but
// kept in arenas, and jemalloc's own).
struct Heap {
  int64_t allocated = 0;
  int64_t resident = 0;
};

Heap HeapBytes() {
  uint64_t epoch = 1;
  size_t size = sizeof epoch;
  mallctl("epoch", &epoch, &size, &epoch, size);
  size_t allocated = 0, resident = 0;
  size = sizeof allocated;
  if (mallctl("stats.allocated", &allocated, &size, nullptr, 0) != 0) return {};
  size = sizeof resident;
  if (mallctl("stats.resident", &resident, &size, nullptr, 0) != 0) return {};
  return {static_cast<int64_t>(allocated), static_cast<int64_t>(resident)};
}

double MiB(double bytes) { return bytes / (1 << 20); }

}  // namespace

int main(int argc, char** argv) {
  InstallWebPWorkerThreads();  // as the service does
  std::printf("%-28s %9s %9s %9s %9s %9s %8s %8s %9s %9s %9s %9s %7s\n", "GIF", "upfront", "heap_pk",
              "heap_avg", "resv_pk", "resv_avg", ">1/2pk", ">3/4pk", "unchg_pk", "res_pk", "over_pk",
              "res_end", "wall_s");
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> gif((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<PictureHeader> header = ReadPictureHeader(gif);
    if (!header) return 1;
    const uint64_t upfront =
        ConversionBytes(static_cast<int>(header->width), static_cast<int>(header->height), gif.size());
    const Heap base = HeapBytes();
    MemoryBudget budget(uint64_t{64} << 30);
    MemoryBudget::Reservation reservation(budget);
    uint64_t wait = 0;
    reservation.GrowOrQueue(
        upfront, [] {}, &wait);
    std::vector<int64_t> samples, resident;
    std::vector<uint64_t> reserved;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) {
        const Heap now = HeapBytes();
        samples.push_back(now.allocated - base.allocated);
        resident.push_back(now.resident - base.resident);
        reserved.push_back(budget.Reserved());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    auto webp = ConvertGif(gif, GifWork{.memory = &reservation});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    sampler.join();
    const int64_t resident_end = HeapBytes().resident - base.resident;
    if (!webp || samples.empty()) return 1;
    const int64_t peak = *std::max_element(samples.begin(), samples.end());
    double sum = 0;
    size_t half = 0, three = 0;
    for (int64_t s : samples) {
      sum += static_cast<double>(s);
      half += s * 2 > peak;
      three += s * 4 > peak * 3;
    }
    if (std::getenv("HEAP_PROFILE") != nullptr) {
      for (size_t at = 0; at < samples.size(); at += 100) {
        const size_t end = std::min(samples.size(), at + 100);
        std::printf("  %5zu ms: heap %6.1f-%6.1fM, resident to %6.1fM, reserved to %6.1fM\n", at,
                    MiB(*std::min_element(samples.begin() + at, samples.begin() + end)),
                    MiB(*std::max_element(samples.begin() + at, samples.begin() + end)),
                    MiB(*std::max_element(resident.begin() + at, resident.begin() + end)),
                    MiB(*std::max_element(reserved.begin() + at, reserved.begin() + end)));
      }
    }
    double reserved_sum = 0;
    int64_t over = INT64_MIN, uncharged = INT64_MIN;
    for (size_t s = 0; s < reserved.size(); ++s) {
      reserved_sum += static_cast<double>(reserved[s]);
      over = std::max(over, resident[s] - static_cast<int64_t>(reserved[s]));
      uncharged = std::max(uncharged, samples[s] - static_cast<int64_t>(reserved[s]));
    }
    std::printf(
        "%-28s %8.1fM %8.1fM %8.1fM %8.1fM %8.1fM %7.0f%% %7.0f%% %8.1fM %8.1fM %8.1fM %8.1fM %7.2f\n",
        argv[i], MiB(upfront), MiB(peak), MiB(sum / samples.size()),
        MiB(*std::max_element(reserved.begin(), reserved.end())), MiB(reserved_sum / reserved.size()),
        100.0 * half / samples.size(), 100.0 * three / samples.size(), MiB(uncharged),
        MiB(*std::max_element(resident.begin(), resident.end())), MiB(over), MiB(resident_end), wall);
  }
  return 0;
}

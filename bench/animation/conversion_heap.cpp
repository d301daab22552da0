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
// grow), and the share of the conversion's time the heap spends above half and above three quarters of its
// peak.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "models/animation/conversion_memory.h"
#include "models/animation/convert_gif.h"
#include "models/image/decode/decode.h"
#include "platform/core/memory_budget.h"

extern "C" int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

namespace {

int64_t HeapBytes() {
  uint64_t epoch = 1;
  size_t size = sizeof epoch;
  mallctl("epoch", &epoch, &size, &epoch, size);
  size_t allocated = 0;
  size = sizeof allocated;
  if (mallctl("stats.allocated", &allocated, &size, nullptr, 0) != 0) return 0;
  return static_cast<int64_t>(allocated);
}

double MiB(double bytes) { return bytes / (1 << 20); }

}  // namespace

int main(int argc, char** argv) {
  std::printf("%-28s %9s %9s %9s %9s %9s %8s %8s %7s\n", "GIF", "upfront", "heap_pk", "heap_avg", "resv_pk",
              "resv_avg", ">1/2pk", ">3/4pk", "wall_s");
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<uint8_t> gif((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::optional<PictureHeader> header = ReadPictureHeader(gif);
    if (!header) return 1;
    const uint64_t upfront =
        ConversionBytes(static_cast<int>(header->width), static_cast<int>(header->height), gif.size());
    const int64_t base = HeapBytes();
    MemoryBudget budget(uint64_t{64} << 30);
    MemoryBudget::Reservation reservation(budget);
    uint64_t wait = 0;
    reservation.GrowOrQueue(
        upfront, [] {}, &wait);
    std::vector<int64_t> samples;
    std::vector<uint64_t> reserved;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) {
        samples.push_back(HeapBytes() - base);
        reserved.push_back(budget.Reserved());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    auto webp = ConvertGif(gif, GifWork{.memory = &reservation});
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done = true;
    sampler.join();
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
        const auto end = samples.begin() + std::min(samples.size(), at + 100);
        std::printf("  %5zu ms: %6.1f-%6.1fM\n", at, MiB(*std::min_element(samples.begin() + at, end)),
                    MiB(*std::max_element(samples.begin() + at, end)));
      }
    }
    double reserved_sum = 0;
    for (uint64_t r : reserved) reserved_sum += static_cast<double>(r);
    std::printf("%-28s %8.1fM %8.1fM %8.1fM %8.1fM %8.1fM %7.0f%% %7.0f%% %7.2f\n", argv[i], MiB(upfront),
                MiB(peak), MiB(sum / samples.size()),
                MiB(*std::max_element(reserved.begin(), reserved.end())), MiB(reserved_sum / reserved.size()),
                100.0 * half / samples.size(), 100.0 * three / samples.size(), wall);
  }
  return 0;
}

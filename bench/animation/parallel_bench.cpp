// Wall and CPU time per GIF conversion, libwebp's WebPAnimEncoder against our parallel assembler, at 1 and
// 16 conversions at once, for every GIF of the test corpus and the 320x240 animation of anim_bench.
//
//   animation_parallel_bench [-r rounds] [-c corpus|bench|all] [-f frames] [-k conversions] [-m MiB]
//   (default: 3 rounds, all, 40 frames, both 1 and 16 conversions at once, no memory budget)
//
// With -m, conversions run as under limits.memory_mb: each one's reservation (the GIF and what its
// conversion holds upfront) is granted first come, first served before it is posted, and ours borrows
// read-ahead and helpers' encoders from the same budget.
//
// Conversions run as the service runs them: long tasks on a compute pool with one thread per CPU the
// process may use (pin it with taskset to measure on a fixed set of cores), with jemalloc and the service's
// threads for libwebp's trials (webp_worker_threads.h). CPU is the process's user +
// system time over a batch, divided by the conversions in it; GIFs/s is conversions over the batch's wall
// time. The rounds take turns between the two encoders, and each cell shows the range over the rounds (the
// machine may be shared). The last columns: the parallel assembler's encodes (and how many of them a frame
// used) and helper tasks in the first round at one conversion, and whether the bytes are identical.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/animation/bench_gif.h"
#include "bench/animation/process_cpu.h"
#include "models/animation/conversion_memory.h"
#include "models/animation/convert_gif.h"
#include "models/animation/encoder_tuning.h"
#include "models/animation/parallel_assembler.h"
#include "models/animation/webp_worker_threads.h"
#include "models/image/decode/decode.h"
#include "platform/core/compute_pool.h"
#include "platform/core/memory_budget.h"
#include "platform/core/processors.h"
#include "tests/animation/gif_corpus.h"

namespace {

struct Batch {
  double wall = 0;  // seconds for the whole batch
  double cpu = 0;   // seconds per conversion
  std::vector<uint8_t> output;
  AssemblyFigures figures;
};

uint64_t ReservedUpfront(const std::vector<uint8_t>& gif) {
  const std::optional<PictureHeader> header = ReadPictureHeader(gif);
  if (!header) return gif.size();
  return gif.size() +
         ConversionBytes(static_cast<int>(header->width), static_cast<int>(header->height), gif.size());
}

Batch RunBatch(ComputePool& pool, const std::vector<uint8_t>& gif, bool parallel, int conversions,
               MemoryBudget* budget) {
  std::vector<std::promise<std::pair<std::vector<uint8_t>, AssemblyFigures>>> promises(conversions);
  std::vector<std::unique_ptr<MemoryBudget::Reservation>> reservations;
  const double cpu_start = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  for (auto& promise : promises) {
    MemoryBudget::Reservation* memory = nullptr;
    if (budget != nullptr)
      memory = reservations.emplace_back(std::make_unique<MemoryBudget::Reservation>(*budget)).get();
    auto post = [&gif, &pool, &promise, parallel, memory] {
      pool.Post(
          [&gif, &pool, &promise, parallel, memory] {
            AssemblyFigures figures;
            auto webp = ConvertGifTuned(gif, EncoderTuning{.parallel = parallel},
                                        GifWork{.pool = &pool, .memory = memory}, &figures);
            // The request's end: its memory goes back (the bench keeps the object until the batch ends).
            if (memory != nullptr) memory->ShrinkTo(0);
            promise.set_value({webp.ok() ? *webp : std::vector<uint8_t>{}, figures});
          },
          ComputeUrgency::kLong);
    };
    uint64_t wait = 0;
    if (memory == nullptr || memory->GrowOrQueue(ReservedUpfront(gif), post, &wait)) post();
  }
  Batch batch;
  for (auto& promise : promises) {
    auto [webp, figures] = promise.get_future().get();
    if (batch.output.empty()) {
      batch.output = std::move(webp);
      batch.figures = figures;
    }
  }
  batch.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  batch.cpu = (CpuSeconds() - cpu_start) / conversions;
  return batch;
}

struct Range {
  double low = 1e300, high = 0;
  void Add(double v) {
    low = std::min(low, v);
    high = std::max(high, v);
  }
  std::string Text(const char* format) const {
    char a[32], b[32];
    std::snprintf(a, sizeof a, format, low);
    std::snprintf(b, sizeof b, format, high);
    return std::string(a) + "-" + b;
  }
};

}  // namespace

int main(int argc, char** argv) {
  InstallWebPWorkerThreads();
  int rounds = 3, frames = 40, only_conversions = 0, budget_mib = 0;
  std::string which = "all";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "-r") rounds = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "-c") which = argv[i + 1];
    if (flag == "-f") frames = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "-k") only_conversions = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "-m") budget_mib = std::max(1, std::atoi(argv[i + 1]));
  }
  std::vector<CorpusGif> gifs;
  if (which != "corpus") gifs.push_back({std::to_string(frames) + " frames 320x240", MakeBenchGif(frames)});
  if (which != "bench") {
    for (auto& gif : MakeGifCorpus()) gifs.push_back(std::move(gif));
  }
  ComputePool pool(ProcessorCount());
  std::optional<MemoryBudget> budget;
  if (budget_mib > 0) budget.emplace(uint64_t(budget_mib) << 20);
  std::printf("pool: %u threads, long lane %u; %d rounds; ranges over the rounds; memory budget %s\n",
              pool.threads(), pool.LongLimit(), rounds,
              budget_mib > 0 ? (std::to_string(budget_mib) + " MiB").c_str() : "none");
  std::fflush(stdout);
  std::printf("%-32s %5s %15s %15s %13s %13s %8s %8s %11s %11s %7s\n", "GIF", "conv", "wall libwebp s",
              "wall ours s", "cpu libwebp s", "cpu ours s", "wall x", "cpu x", "encodes", "helpers", "same");
  for (const CorpusGif& gif : gifs) {
    for (const int conversions : {1, 16}) {
      if (only_conversions != 0 && conversions != only_conversions) continue;
      Range wall[2], cpu[2], wall_ratio, cpu_ratio;
      AssemblyFigures figures;
      bool same = true;
      for (int round = 0; round < rounds; ++round) {
        MemoryBudget* memory = budget ? &*budget : nullptr;
        const Batch libwebp = RunBatch(pool, gif.bytes, false, conversions, memory);
        const Batch ours = RunBatch(pool, gif.bytes, true, conversions, memory);
        wall[0].Add(libwebp.wall);
        wall[1].Add(ours.wall);
        cpu[0].Add(libwebp.cpu);
        cpu[1].Add(ours.cpu);
        wall_ratio.Add(ours.wall / libwebp.wall);
        cpu_ratio.Add(ours.cpu / libwebp.cpu);
        same = same && !ours.output.empty() && ours.output == libwebp.output;
        if (round == 0) figures = ours.figures;
      }
      std::printf("%-32s %5d %15s %15s %13s %13s %8s %8s %5lu/%-5lu %11lu %7s\n", gif.name.c_str(),
                  conversions, wall[0].Text("%.3f").c_str(), wall[1].Text("%.3f").c_str(),
                  cpu[0].Text("%.3f").c_str(), cpu[1].Text("%.3f").c_str(), wall_ratio.Text("%.2f").c_str(),
                  cpu_ratio.Text("%.2f").c_str(), figures.encodes, figures.needed, figures.helpers,
                  same ? "yes" : "NO");
      std::fflush(stdout);
    }
  }
  return 0;
}

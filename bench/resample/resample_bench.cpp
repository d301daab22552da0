// Resampling speed on real photos: the exact fast resampler on one thread and on all, the plain reference
// it is checked against, and the decode and encode steps of the same request for the share of each.
//
//   resample_bench <2560x1600 JPEG> <5640x3172 JPEG>     (bench/resample/run.sh passes Debian's photos)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "models/image/decode/decode.h"
#include "models/image/webp_encode.h"
#include "models/resample/kernels.h"
#include "models/resample/passes.h"
#include "models/resample/resample.h"
#include "models/resample/row_source.h"
#include "models/resample/weight_cache.h"
#include "models/resample/weight_table.h"
#include "platform/core/compute_pool.h"
#include "platform/core/processors.h"
#include "tests/resample/reference_resample.h"

namespace {

std::vector<uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields an empty vector rather than an error, so it is left to
  // main's check after Decode.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Source {
  std::string name;
  std::vector<uint8_t> jpeg;
  std::unique_ptr<Picture> ycbcr;  // as decoded: YCbCr 4:2:0
  std::unique_ptr<Picture> rgb;    // the same pixels stored as 8-bit RGBA
  std::unique_ptr<Picture> gray;   // its luma plane as a Gray8 picture
  std::unique_ptr<Picture> alpha;  // the 8-bit RGBA copy with alpha below 255 in every row: the alpha kernels
};

std::unique_ptr<Picture> AsRgba(const Picture& p) {
  const WorkingPicture w = Copy(p, nullptr);
  auto out = std::make_unique<Picture>(Picture::Interleaved(PictureKind::kRGBA8, w.width, w.height));
  for (int y = 0; y < w.height; ++y) std::copy(w.row(y), w.row(y) + w.stride(), out->row(y));
  return out;
}

// A copy whose alpha runs down from 255 to 192, again and again, along every row and column: no row or group
// of rows is opaque, so every pass takes its alpha kernels.
std::unique_ptr<Picture> WithAlpha(const Picture& rgba) {
  auto out =
      std::make_unique<Picture>(Picture::Interleaved(PictureKind::kRGBA8, rgba.width(), rgba.height()));
  for (int y = 0; y < rgba.height(); ++y) {
    std::copy(rgba.row(y), rgba.row(y) + 4 * rgba.width(), out->row(y));
    for (int x = 0; x < rgba.width(); ++x) out->row(y)[4 * x + 3] = static_cast<uint8_t>(255 - (x + y) % 64);
  }
  return out;
}

// For a YCbCr picture row(y) is the luma plane with one byte a pixel, so copying width() bytes
// takes a whole row and leaves the chroma out.
std::unique_ptr<Picture> LumaAsGray(const Picture& p) {
  auto out = std::make_unique<Picture>(Picture::Interleaved(PictureKind::kGray8, p.width(), p.height()));
  for (int y = 0; y < p.height(); ++y) std::copy(p.row(y), p.row(y) + p.width(), out->row(y));
  return out;
}

enum class Op { kResize, kFill };
// Each registered benchmark keeps its own copy of a Case, but the copies share the Source behind
// the pointer, which has to outlive the run.
struct Case {
  std::string name;
  const Source* source;
  Op op;
  int64_t w, h;
};

ResamplePlan PlanOf(const Case& c, const Picture& p) {
  return c.op == Op::kResize ? PlanResize(p.width(), p.height(), c.w, c.h)
                             : PlanFill(p.width(), p.height(), c.w, c.h);
}

// The pool is made at the first call and then reused, so the iterations after that do not pay for
// starting threads.
ComputePool& AllThreads() {
  static ComputePool pool(ProcessorCount());
  return pool;
}

void SetPixels(benchmark::State& state, const ResamplePlan& plan) {
  state.counters["dst_px"] = static_cast<double>(plan.width() * plan.height());
  // The rate flag multiplies the pixels by the iterations and divides by the time; kInvert turns
  // that into seconds per result pixel. With 10,000 pixels and 2 ms an iteration it shows 200 ns.
  state.counters["per_dst_px"] =
      benchmark::Counter(static_cast<double>(plan.width() * plan.height()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void Fast(benchmark::State& state, Case c, bool rgb, bool all) {
  const Picture& p = rgb ? *c.source->rgb : *c.source->ycbcr;
  const ResamplePlan plan = PlanOf(c, p);
  // The plan is made before the loop, so only the resampling is timed. A null pool is the
  // single-thread case.
  for (auto _ : state) benchmark::DoNotOptimize(Resample(p, plan, all ? &AllThreads() : nullptr));
  SetPixels(state, plan);
}

// One thread, from another form of the source (grey, or with alpha).
void FastForm(benchmark::State& state, Case c, std::unique_ptr<Picture> Source::*form) {
  const Picture& p = *(c.source->*form);
  const ResamplePlan plan = PlanOf(c, p);
  for (auto _ : state) benchmark::DoNotOptimize(Resample(p, plan, nullptr));
  SetPixels(state, plan);
}

void Reference(benchmark::State& state, Case c, bool rgb) {
  const Picture& p = rgb ? *c.source->rgb : *c.source->ycbcr;
  for (auto _ : state)
    benchmark::DoNotOptimize(c.op == Op::kResize ? RefResize(p, c.w, c.h) : RefFill(p, c.w, c.h));
  // The reference works from the requested size and needs no plan. One is made after the timing
  // just to report the same pixel counts as the fast runs.
  SetPixels(state, PlanOf(c, p));
}

// The vertical pass alone, from the horizontal pass's output of the case (its kept columns, every source row
// the taps read; fully opaque rows, as from a photo) to the result.
void Vertical(benchmark::State& state, Case c) {
  const ResamplePlan plan = PlanOf(c, *c.source->ycbcr);
  const Region& s = plan.source;
  // This intermediate picture has all scaled_width columns, while the output below is only
  // keep.width wide. That is why the pass is also given keep.x.
  const WorkingPicture mid = Resize(*c.source->ycbcr, plan.scaled_width, s.height, nullptr);
  const std::shared_ptr<const WeightTable> down =
      CachedWeightTable(s.height, plan.scaled_height, plan.keep.y, plan.keep.height);
  const std::vector<uint8_t> opaque(static_cast<size_t>(mid.height), 1);
  // The output is allocated once and overwritten by each iteration, which keeps allocation out of
  // the timing.
  WorkingPicture out(static_cast<int>(plan.keep.width), static_cast<int>(plan.keep.height));
  for (auto _ : state) {
    VerticalPass(RowSource(mid), 0, plan.keep.x, *down, out, nullptr, &opaque);
    benchmark::DoNotOptimize(out.pixels.data());
  }
  SetPixels(state, plan);
}

// The weight tables of a case's two passes: built anew, or found in the cache (as a repeated request does).
void Weights(benchmark::State& state, Case c, bool cached) {
  const ResamplePlan plan = PlanOf(c, *c.source->ycbcr);
  const Region& s = plan.source;
  for (auto _ : state) {
    if (cached) {
      // The first iteration may still have to build the tables if no earlier benchmark asked for
      // the same sizes; the later ones measure the lookup. The first table is for the widths, the
      // second for the heights.
      benchmark::DoNotOptimize(CachedWeightTable(s.width, plan.scaled_width, plan.keep.x, plan.keep.width));
      benchmark::DoNotOptimize(
          CachedWeightTable(s.height, plan.scaled_height, plan.keep.y, plan.keep.height));
    } else {
      benchmark::DoNotOptimize(MakeWeightTable(s.width, plan.scaled_width, plan.keep.x, plan.keep.width));
      benchmark::DoNotOptimize(MakeWeightTable(s.height, plan.scaled_height, plan.keep.y, plan.keep.height));
    }
  }
}

void DecodeJpeg(benchmark::State& state, const Source* s) {
  for (auto _ : state) benchmark::DoNotOptimize(Decode(s->jpeg));
}

void Encode(benchmark::State& state, Case c) {
  // Resampling happens once, ahead of the loop, so that the figure is the encoder's alone.
  const WorkingPicture out = Resample(*c.source->ycbcr, PlanOf(c, *c.source->ycbcr), nullptr);
  for (auto _ : state)
    benchmark::DoNotOptimize(EncodeWebP(out.pixels.data(), out.width, out.height, out.stride()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <2560x1600 JPEG> <5640x3172 JPEG>\n", argv[0]);
    return 2;
  }
  // RESAMPLE_KERNELS=portable|avx2|avx512|avx512vbmi times that kernel set instead of the fastest one.
  if (const char* name = std::getenv("RESAMPLE_KERNELS")) {
    const std::pair<const char*, KernelSet> sets[] = {{"portable", KernelSet::kPortable},
                                                      {"avx2", KernelSet::kAvx2},
                                                      {"avx512", KernelSet::kAvx512},
                                                      {"avx512vbmi", KernelSet::kAvx512Vbmi}};
    bool chosen = false;
    for (const auto& [set_name, set] : sets)
      if (std::strcmp(name, set_name) == 0) chosen = UseKernels(set);
    if (!chosen) {
      std::fprintf(stderr, "RESAMPLE_KERNELS=%s: not a kernel set this processor runs\n", name);
      return 2;
    }
  }
  std::fprintf(stderr, "kernels: %s\n", Kernels().name);
  static Source sources[2];
  for (int i = 0; i < 2; ++i) {
    sources[i].jpeg = ReadFile(argv[1 + i]);
    Decoded d = Decode(sources[i].jpeg);
    if (!d.picture || d.picture->kind() != PictureKind::kYCbCr) {
      std::fprintf(stderr, "%s: not a YCbCr JPEG\n", argv[1 + i]);
      return 2;
    }
    sources[i].name = std::to_string(d.picture->width()) + "x" + std::to_string(d.picture->height());
    sources[i].rgb = AsRgba(*d.picture);
    sources[i].gray = LumaAsGray(*d.picture);
    sources[i].alpha = WithAlpha(*sources[i].rgb);
    sources[i].ycbcr = std::make_unique<Picture>(std::move(*d.picture));
  }
  const Case cases[] = {{"width300", &sources[0], Op::kResize, 300, 0},
                        {"width1000", &sources[1], Op::kResize, 1000, 0},
                        {"fill100x100", &sources[0], Op::kFill, 100, 100}};
  for (const Case& c : cases) {
    for (const bool rgb : {false, true}) {
      const std::string base = c.name + "/" + c.source->name + "/" + (rgb ? "rgb" : "ycbcr420");
      benchmark::RegisterBenchmark(("fast/" + base + "/threads:1").c_str(), Fast, c, rgb, false)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("fast/" + base + "/threads:all").c_str(), Fast, c, rgb, true)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark(("reference/" + base + "/threads:1").c_str(), Reference, c, rgb)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(2);
    }
  }
  for (const Case& c : cases)
    for (const auto& [form, member] : {std::pair{"gray", &Source::gray}, std::pair{"alpha", &Source::alpha}})
      benchmark::RegisterBenchmark(
          ("fast/" + c.name + "/" + c.source->name + "/" + form + "/threads:1").c_str(), FastForm, c, member)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  for (const Case& c : cases)
    benchmark::RegisterBenchmark(("vertical/" + c.name + "/" + c.source->name).c_str(), Vertical, c)
        ->Unit(benchmark::kMicrosecond);
  for (const Case& c : cases)
    for (const bool cached : {false, true})
      benchmark::RegisterBenchmark(("weights/" + c.name + (cached ? "/cached" : "/built")).c_str(), Weights,
                                   c, cached)
          ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("decode/" + sources[0].name).c_str(), DecodeJpeg, &sources[0])
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("encode/width300", Encode, cases[0])->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

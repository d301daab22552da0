// Time and peak memory of ConvertGif on a generated 320x240 animation, against Debian's gif2webp with
// the same settings (lossless, -m 6, -q 100, -kmin 9, -kmax 17, -mt) as the baseline of the same run.
//
//   animation_bench [-r repeats] [frames ...]        (default: 1 repeat; 50 100 frames)
//
// With repeats, the runs take turns and each row shows its fastest run (the one least disturbed by other
// work on the machine) and its largest peak. Each conversion runs in a fresh process (this binary re-executed
// with --convert), so its peak resident size is its own. The table also says whether both outputs are
// byte-identical, and whether the single-threaded encoder gives the same bytes as the tuned one. ConvertGif
// runs as in the service (a long task on a compute pool, with helpers), WebPAnimEncoder on one pool thread.
// ConvertGif holds the whole GIF in memory (as the service does) while gif2webp streams it from its file, so
// the last column takes the input size off ConvertGif's peak: that is what must stay flat as the frame count
// grows, apart from the encoded output.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "bench/animation/bench_gif.h"
#include "models/animation/convert_gif.h"
#include "models/animation/encoder_tuning.h"
#include "platform/core/compute_pool.h"
#include "platform/core/processors.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int ConvertMain(const char* in, const char* out, const std::string& mode) {
  const std::vector<uint8_t> gif = ReadFile(in);
  // "mt": as the service converts (a long task on a pool of one thread per CPU, helpers on idle threads);
  // "anim": libwebp's animation encoder; "st": that with one thread.
  ComputePool pool(ProcessorCount());
  std::promise<Result<std::vector<uint8_t>>> converted;
  pool.Post(
      [&] {
        converted.set_value(ConvertGifTuned(gif,
                                            EncoderTuning{.threads = mode != "st", .parallel = mode == "mt"},
                                            mode == "mt" ? &pool : nullptr));
      },
      ComputeUrgency::kLong);
  auto webp = converted.get_future().get();
  if (!webp.ok()) {
    std::fprintf(stderr, "%s\n", webp.error().text.c_str());
    return 1;
  }
  WriteFile(out, *webp);
  return 0;
}

struct RunResult {
  double seconds = 0;
  double cpu_seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

RunResult Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  RunResult r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec / 1e6;
  r.peak_kib = usage.ru_maxrss;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--convert") {
    return ConvertMain(argv[2], argv[3], argv[4]);
  }
  int repeats = 1;
  std::vector<int> frame_counts;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "-r" && i + 1 < argc) {
      repeats = std::max(1, std::atoi(argv[++i]));
    } else {
      frame_counts.push_back(std::atoi(argv[i]));
    }
  }
  if (frame_counts.empty()) frame_counts = {50, 100};

  const fs::path dir = fs::temp_directory_path() / ("animation_bench." + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string self = fs::read_symlink("/proc/self/exe");
  std::printf("%-7s %-22s %9s %9s %11s %11s %9s %15s\n", "frames", "run", "wall s", "cpu s", "peak KiB",
              "output B", "ratio", "peak-input KiB");
  for (int frames : frame_counts) {
    const fs::path gif = dir / ("in" + std::to_string(frames) + ".gif");
    WriteFile(gif, MakeBenchGif(frames));
    const fs::path ours = dir / "ours.webp", anim = dir / "anim.webp", single = dir / "single.webp",
                   baseline = dir / "gif2webp.webp";
    struct Row {
      const char* name;
      std::vector<std::string> args;
      fs::path out;
    };
    const Row rows[] = {
        {"gif2webp -mt",
         {"/usr/bin/gif2webp", "-quiet", "-m", "6", "-q", "100", "-kmin", "9", "-kmax", "17", "-mt", gif,
          "-o", baseline},
         baseline},
        {"ConvertGif", {self, "--convert", gif, ours, "mt"}, ours},
        {"WebPAnimEncoder", {self, "--convert", gif, anim, "anim"}, anim},
        {"WebPAnimEncoder 1 thread", {self, "--convert", gif, single, "st"}, single},
    };
    RunResult best[std::size(rows)];
    for (int repeat = 0; repeat < repeats; ++repeat) {
      for (size_t i = 0; i < std::size(rows); ++i) {
        const RunResult r = Run(rows[i].args);
        if (!r.ok) {
          std::printf("%-7d %-22s failed\n", frames, rows[i].name);
          return 1;
        }
        if (repeat == 0 || r.seconds < best[i].seconds) {
          best[i].seconds = r.seconds;
          best[i].cpu_seconds = r.cpu_seconds;
        }
        best[i].peak_kib = std::max(best[i].peak_kib, r.peak_kib);
      }
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
      const RunResult& r = best[i];
      const bool holds_input = rows[i].args[0] == self;
      std::printf("%-7d %-22s %9.2f %9.2f %11ld %11ju %9.3f %15ld\n", frames, rows[i].name, r.seconds,
                  r.cpu_seconds, r.peak_kib, static_cast<uintmax_t>(fs::file_size(rows[i].out)),
                  r.seconds / best[0].seconds,
                  r.peak_kib - (holds_input ? static_cast<long>(fs::file_size(gif) / 1024) : 0));
    }
    std::printf(
        "%-7d byte-identical: ConvertGif = gif2webp: %s; = WebPAnimEncoder: %s; 1 thread = 2 threads: %s; "
        "input %ju B\n",
        frames, ReadFile(ours) == ReadFile(baseline) ? "yes" : "no",
        ReadFile(ours) == ReadFile(anim) ? "yes" : "no", ReadFile(anim) == ReadFile(single) ? "yes" : "no",
        static_cast<uintmax_t>(fs::file_size(gif)));
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return 0;
}

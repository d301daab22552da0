// Resident memory of the process while many slow downloads are in flight at once.
//
//   http_client_memory_bench [transfers=1000]
//
// Starts tests/servers/origin.py, measures VmRSS of the idle process (io_context running, client made),
// then starts every download of /slow/<4 KiB file>?bps=200 (about 20 s each) at once and samples VmRSS
// until all heads have arrived and some seconds of trickling have passed. Prints the baseline, the peak,
// and the cost per transfer in flight.
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "platform/core/processors.h"
#include "platform/http_client/http_client.h"
#include "tests/http_client/origin_process.h"

namespace {

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int transfers = argc > 1 ? std::atoi(argv[1]) : 1000;
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  OriginProcess origin;
  origin.Put("slow.bin", std::string(4096, 'x'));

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  HttpClient client(io, HttpClientOptions{});
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  long baseline = ResidentKiB();

  std::atomic<int> finished{0};
  std::atomic<int> failed{0};
  std::string url = origin.Url("/slow/slow.bin?bps=200");
  for (int i = 0; i < transfers; ++i) {
    asio::co_spawn(
        io,
        [](HttpClient& client, std::string url, std::atomic<int>& finished,
           std::atomic<int>& failed) -> asio::awaitable<void> {
          Result<HttpResponse> response = co_await client.Get(HttpRequest(url));
          if (!response || response->body_error || response->body.size() != 4096) ++failed;
          ++finished;
        }(client, url, finished, failed),
        asio::detached);
  }
  long peak = 0;
  for (int tick = 0; tick < 100; ++tick) {  // 10 s of trickling: every transfer is still in flight
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peak = std::max(peak, ResidentKiB());
  }
  int in_flight = transfers - finished.load();
  for (int tick = 0; tick < 600 && finished.load() < transfers; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::printf("transfers %d, in flight at the peak %d, failed %d\n", transfers, in_flight, failed.load());
  std::printf("VmRSS idle %ld KiB, peak with transfers in flight %ld KiB, %.1f KiB per transfer\n", baseline,
              peak, static_cast<double>(peak - baseline) / transfers);
  work.reset();
  io.stop();
  for (auto& thread : threads) thread.join();
  return failed.load() == 0 ? 0 : 1;
}

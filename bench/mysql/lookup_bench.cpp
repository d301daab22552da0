// Lookups per second through MysqlConnection::GetImageContent: N coroutines at once, each looking up a
// row that exists, on an io_context run by every processor. Needs TEST_MYSQL_* (scripts/test.sh exports
// them, or start a server with scripts/mariadb.sh).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>

#include "models/mysql/mysql_connection.h"
#include "platform/core/processors.h"
#include "tests/mysql/test_support.h"

namespace {

// 64 is the measure; 2 (no more than the pool keeps idle) shows the cost of a lookup without connection
// churn, and KeptOpen the same 64 on a pool of mysql.max_open: 64, mysql.max_idle: 64.
constexpr int kLookupsEach = 50;

void Lookups(benchmark::State& state, MysqlPoolOptions options) {
  std::optional<MysqlParams> params = TestServerParams();
  if (!params) {
    state.SkipWithError("TEST_MYSQL_HOST is not set");
    return;
  }
  AdminClient admin(*params);
  if (!admin.ok()) {
    state.SkipWithError(admin.error().c_str());
    return;
  }
  const int64_t id = UniqueId();
  admin.Insert("web_ad", "image", id, "https://img.example.test/picture/12.jpg");

  IoThreads io(ProcessorCount());
  MysqlConnection db(io.io());
  if (!db.InitWith(*params, options).ok()) {
    state.SkipWithError("InitWith failed");
    return;
  }
  std::atomic<int> failures{0};
  auto worker = [&]() -> asio::awaitable<bool> {
    for (int i = 0; i < kLookupsEach; ++i) {
      Result<std::string> got = co_await db.GetImageContent("ad", std::to_string(id));
      if (!got.ok()) ++failures;
    }
    co_return true;
  };
  for (auto _ : state) {
    std::vector<std::future<bool>> all;
    for (int w = 0; w < state.range(0); ++w) all.push_back(io.Spawn(worker()));
    for (auto& f : all) IoThreads::Wait(std::move(f));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0) * kLookupsEach);
  state.counters["failures"] = failures.load();
  admin.Exec("DELETE FROM web_ad WHERE id = " + std::to_string(id));
}
void BM_GetImageContent(benchmark::State& state) { Lookups(state, {}); }
void BM_GetImageContentKeptOpen(benchmark::State& state) {
  Lookups(state, MysqlPoolOptions{.max_idle = 64, .max_open = 64});
}
BENCHMARK(BM_GetImageContent)->Arg(64)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GetImageContentKeptOpen)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

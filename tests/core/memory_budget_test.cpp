#include "platform/core/memory_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/memory_limit.h"

namespace {

// A growth asked through the callback form, and whether it has been granted.
struct Ask {
  bool granted = false;
  uint64_t wait = 0;
};

void Grow(MemoryBudget::Reservation& r, uint64_t bytes, Ask& ask) {
  ask.granted = r.GrowOrQueue(
      bytes, [&ask] { ask.granted = true; }, &ask.wait);
}

}  // namespace

TEST(MemoryBudget, GrantsFirstComeFirstServedByTheRequestsArrival) {
  MemoryBudget budget(100);
  MemoryBudget::Reservation a(budget), b(budget), c(budget);
  Ask a1, b1, c1, a2;
  Grow(a, 60, a1);
  EXPECT_TRUE(a1.granted);
  Grow(b, 50, b1);
  Grow(c, 10, c1);
  // c would fit, but b came first: nobody overtakes.
  EXPECT_FALSE(b1.granted);
  EXPECT_FALSE(c1.granted);
  EXPECT_EQ(budget.Waiting(), 2u);
  // a arrived before b and c: its next stage goes ahead of both.
  Grow(a, 30, a2);
  EXPECT_TRUE(a2.granted);
  EXPECT_EQ(budget.Reserved(), 90u);
  a.ShrinkTo(0);
  EXPECT_TRUE(b1.granted);
  EXPECT_TRUE(c1.granted);
  EXPECT_EQ(budget.Reserved(), 60u);
  EXPECT_EQ(budget.Waiting(), 0u);
}

TEST(MemoryBudget, OneLargerThanTheBudgetRunsAloneAndAStallLetsTheOldestOn) {
  MemoryBudget budget(100);
  {
    MemoryBudget::Reservation small(budget), huge(budget);
    Ask s, h;
    Grow(small, 10, s);
    Grow(huge, 500, h);
    EXPECT_FALSE(h.granted);
    small.ShrinkTo(0);
    EXPECT_TRUE(h.granted);  // nothing else holds any
    EXPECT_EQ(budget.Reserved(), 500u);
  }
  EXPECT_EQ(budget.Reserved(), 0u);

  // Both hold part of the budget and both need more: nothing could free room, so the older one goes on.
  MemoryBudget::Reservation older(budget), younger(budget);
  Ask o1, y1, o2, y2;
  Grow(older, 60, o1);
  Grow(younger, 40, y1);
  Grow(older, 20, o2);
  EXPECT_FALSE(o2.granted);  // the younger still works: it may free room
  Grow(younger, 20, y2);
  EXPECT_TRUE(o2.granted);
  EXPECT_FALSE(y2.granted);
  EXPECT_EQ(budget.Reserved(), 120u);
  older.ShrinkTo(0);
  EXPECT_TRUE(y2.granted);
}

TEST(MemoryBudget, AWithdrawnOrDroppedWaitFreesItsTurn) {
  MemoryBudget budget(100);
  MemoryBudget::Reservation a(budget);
  std::optional<MemoryBudget::Reservation> b(std::in_place, budget);
  MemoryBudget::Reservation c(budget);
  Ask a1, b1, b2, c1;
  Grow(a, 90, a1);
  Grow(*b, 50, b1);
  Grow(*b, 20, b2);
  Grow(c, 5, c1);
  EXPECT_TRUE(b->Withdraw(b1.wait));
  EXPECT_FALSE(b->Withdraw(b1.wait));
  EXPECT_FALSE(c1.granted);  // b's second wait still comes first
  // b goes with its wait queued: c is next, and fits.
  b.reset();
  EXPECT_TRUE(c1.granted);
  EXPECT_FALSE(b1.granted);
  EXPECT_FALSE(b2.granted);
}

TEST(MemoryBudget, AnAwaitedGrowthEndsWhenTheClientGoesAndReportsItsWait) {
  asio::io_context io;
  MemoryBudget budget(100);
  std::vector<std::chrono::nanoseconds> waits;
  budget.SetWaitObserver([&](CostClass, std::chrono::nanoseconds w) { waits.push_back(w); });
  MemoryBudget::Reservation holder(budget), canceled(budget), later(budget);
  CancelSignal gone;
  std::vector<std::string> events;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        Result<void> first = co_await holder.Grow(80);
        events.push_back(first ? "holder" : "holder failed");
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        Result<void> r = co_await canceled.Grow(50, &gone);
        events.push_back(r ? "canceled granted" : "canceled: " + r.error().text);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        Result<void> r = co_await later.Grow(20);
        events.push_back(r ? "later" : "later failed");
      },
      asio::detached);
  io.run_for(std::chrono::milliseconds(50));
  ASSERT_EQ(events, std::vector<std::string>{"holder"});
  io.restart();
  gone.Cancel();  // the waiter in front goes: the one behind it fits
  io.run_for(std::chrono::milliseconds(50));
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"canceled: canceled", "holder", "later"}));
  EXPECT_EQ(budget.Reserved(), 100u);
  ASSERT_EQ(waits.size(), 2u);  // the two admissions, not the withdrawn wait
  EXPECT_EQ(waits[0], std::chrono::nanoseconds(0));
  EXPECT_GT(waits[1], std::chrono::nanoseconds(0));
}

// A growth with a time limit that is not granted in time is taken back and reports that, and frees its
// turn for the one behind it; one granted in time is not touched by its timer afterwards.
TEST(MemoryBudget, AnAwaitedGrowthWithATimeLimitEndsWhenItRunsOut) {
  asio::io_context io;
  MemoryBudget budget(100);
  MemoryBudget::Reservation holder(budget), limited(budget), later(budget), quick(budget);
  std::vector<std::string> events;
  auto grow = [&](MemoryBudget::Reservation& r, uint64_t bytes, std::string name,
                  std::optional<std::chrono::milliseconds> limit) {
    asio::co_spawn(
        io,
        [&, bytes, name, limit]() -> asio::awaitable<void> {
          std::optional<std::chrono::steady_clock::duration> d;
          if (limit) d = *limit;
          Result<void> r2 = co_await r.Grow(bytes, nullptr, d);
          events.push_back(name + (r2 ? "" : ": " + std::to_string(r2.error().code)));
        },
        asio::detached);
  };
  grow(holder, 70, "holder", std::nullopt);
  grow(quick, 10, "quick", std::chrono::milliseconds(20));
  grow(limited, 50, "limited", std::chrono::milliseconds(20));
  grow(later, 20, "later", std::nullopt);
  io.run_for(std::chrono::milliseconds(300));
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{
                        "holder", "later", "limited: " + std::to_string(MemoryBudget::Reservation::kTimedOut),
                        "quick"}));
  EXPECT_EQ(budget.Reserved(), 100u);
  EXPECT_EQ(budget.Waiting(), 0u);
}

// Large work holds at most its share, small work waits in a queue of its own and passes large waiters, and
// small work leaves room for the oldest large waiter that waits only for room in the whole budget.
TEST(MemoryBudget, SmallWorkNeverWaitsBehindLargeWorkAndLargeWorkIsNotStarved) {
  MemoryBudget budget(100, 50);
  MemoryBudget::Reservation l1(budget), l2(budget), s1(budget), s2(budget);
  l1.SetClass(CostClass::kLarge);
  l2.SetClass(CostClass::kLarge);
  Ask a1, a2, b1, b2;
  Grow(l1, 40, a1);
  Grow(l2, 20, a2);  // 60 of large work: above its share
  EXPECT_TRUE(a1.granted);
  EXPECT_FALSE(a2.granted);
  EXPECT_EQ(budget.Waiting(CostClass::kLarge), 1u);
  Grow(s1, 50, b1);  // arrived after l2, does not wait for it
  Grow(s2, 10, b2);
  EXPECT_TRUE(b1.granted);
  EXPECT_TRUE(b2.granted);
  EXPECT_EQ(budget.Reserved(), 100u);
  l1.ShrinkTo(0);  // room in the share and in the whole budget
  EXPECT_TRUE(a2.granted);
  EXPECT_EQ(budget.Reserved(), 80u);
  s1.ShrinkTo(0);
  s2.ShrinkTo(0);
  l2.ShrinkTo(0);

  // l2 waits for the whole budget alone (its share has room): later small work keeps that room for it.
  Ask c1, c2, c3;
  Grow(s1, 80, c1);
  Grow(l2, 30, c2);
  Grow(s2, 10, c3);
  EXPECT_TRUE(c1.granted);
  EXPECT_FALSE(c2.granted);
  EXPECT_FALSE(c3.granted);
  s1.ShrinkTo(0);
  EXPECT_TRUE(c2.granted);
  EXPECT_TRUE(c3.granted);
  EXPECT_EQ(budget.Reserved(), 40u);
  EXPECT_EQ(budget.Waiting(), 0u);
  s2.ShrinkTo(0);
  l2.ShrinkTo(0);

  // Large work above its share runs when it is alone in its class, and small work keeps its room too.
  Ask d1, d2, d3;
  Grow(s1, 50, d1);
  Grow(l1, 60, d2);
  Grow(s2, 10, d3);
  EXPECT_TRUE(d1.granted);
  EXPECT_FALSE(d2.granted);
  EXPECT_FALSE(d3.granted);
  s1.ShrinkTo(0);
  EXPECT_TRUE(d2.granted);
  EXPECT_TRUE(d3.granted);
  EXPECT_EQ(budget.Reserved(), 70u);
}

TEST(MemoryBudget, AClassChangeMovesWhatItHoldsAndLargeHoldersThatAllWaitLetTheOldestOn) {
  MemoryBudget budget(100, 50);
  MemoryBudget::Reservation older(budget), younger(budget), small(budget);
  Ask o1, y1, o2, y2, s1;
  Grow(older, 30, o1);  // bodies, taken as small work until they are announced as large
  Grow(younger, 20, y1);
  older.SetClass(CostClass::kLarge);
  younger.SetClass(CostClass::kLarge);
  EXPECT_EQ(older.cost(), CostClass::kLarge);
  Grow(small, 10, s1);  // small work still holds, so this is no stall of the whole budget
  Grow(older, 10, o2);
  EXPECT_FALSE(o2.granted);  // the younger still works: it may free room
  Grow(younger, 10, y2);
  // Every large holder waits for more within the large share: nothing of its class could free room, so the
  // oldest goes on beyond the share (within the whole budget).
  EXPECT_TRUE(o2.granted);
  EXPECT_FALSE(y2.granted);
  EXPECT_EQ(budget.Reserved(), 70u);
  older.ShrinkTo(0);
  EXPECT_TRUE(y2.granted);
}

// An owed growth (an encoder's, whose holder goes on) keeps its place in the queue, but its holder is not one
// that waits: large holders that only owe do not let large work beyond its share, and holders that all owe
// do not let the oldest waiter beyond the whole budget.
TEST(MemoryBudget, HoldersThatOweMemoryAreNotStalled) {
  for (const bool owed : {false, true}) {
    SCOPED_TRACE(owed ? "owed" : "waited for");
    MemoryBudget budget(100, 50);
    MemoryBudget::Reservation older(budget), younger(budget), later(budget);
    Ask o1, y1, o2, y2, l1;
    for (auto* r : {&older, &younger, &later}) r->SetClass(CostClass::kLarge);
    Grow(older, 20, o1);
    Grow(younger, 20, y1);
    o2.granted = older.GrowOrQueue(
        20, [&o2] { o2.granted = true; }, &o2.wait, owed);
    y2.granted = younger.GrowOrQueue(
        20, [&y2] { y2.granted = true; }, &y2.wait, owed);
    // Waited for: every large holder waits, so the oldest goes on beyond the share. Owed: both go on
    // anyway, and the share stays shut until one of them ends.
    EXPECT_EQ(o2.granted, !owed);
    EXPECT_FALSE(y2.granted);
    Grow(later, 50, l1);  // beyond the whole budget while the others hold
    EXPECT_FALSE(l1.granted);
    EXPECT_EQ(budget.Reserved(), owed ? 40u : 60u);
    EXPECT_EQ(budget.Waiting(), owed ? 3u : 2u);
    if (owed) {
      EXPECT_TRUE(older.Withdraw(o2.wait));
      EXPECT_TRUE(younger.Withdraw(y2.wait));
    }
    older.ShrinkTo(0);
    younger.ShrinkTo(0);
    EXPECT_TRUE(l1.granted);
  }
}

TEST(MemoryLimit, ReadsTheLowestLimitOfTheProcesssCgroupAndItsAncestors) {
  const auto root =
      std::filesystem::temp_directory_path() / ("memory-limit-test-" + std::to_string(getpid()));
  auto write = [&](const std::string& path, const std::string& text) {
    std::filesystem::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  };
  const std::string v1_mounts =
      "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
  write("sys/fs/cgroup/memory/a/memory.limit_in_bytes", "6442450944\n");
  write("sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", "9223372036854771712\n");  // no limit
  std::optional<MemoryLimit> v1 = CgroupMemoryLimit("4:memory:/a/b\n0::/\n", v1_mounts, root.string());
  ASSERT_TRUE(v1);
  EXPECT_EQ(v1->bytes, 6442450944u);

  const std::string v2_mounts = "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n";
  write("sys/fs/cgroup/s/memory.max", "max\n");
  write("sys/fs/cgroup/s/t/memory.max", "1073741824\n");
  std::optional<MemoryLimit> v2 = CgroupMemoryLimit("0::/s/t\n", v2_mounts, root.string());
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->bytes, 1073741824u);
  EXPECT_FALSE(CgroupMemoryLimit("0::/s\n", v2_mounts, root.string()));
  std::filesystem::remove_all(root);
}

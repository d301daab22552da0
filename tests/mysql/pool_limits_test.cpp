// The pool at a connection limit, against a server of the test's own with a small max_connections: the
// server's limit (Error 1040) and our own mysql.max_open make lookups wait for a connection, in the order
// they came, instead of failing; a wait is bounded.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "models/mysql/mysql_connection.h"
#include "tests/mysql/test_support.h"

namespace {

using namespace std::chrono_literals;

constexpr int kServerLimit = 10;  // the smallest max_connections MariaDB accepts

class PoolLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestServerParams()) GTEST_SKIP() << "TEST_MYSQL_HOST is not set";
    ASSERT_TRUE(server_.Start()) << "private MariaDB did not start\n" << server_.Diagnostics();
    root_ = std::make_unique<AdminClient>(server_.params(), server_.socket());
    ASSERT_TRUE(root_->ok()) << root_->error();
    ASSERT_TRUE(root_->Exec("SET GLOBAL max_connections = " + std::to_string(kServerLimit)))
        << root_->error();
    AdminClient admin(server_.params());
    ASSERT_TRUE(admin.ok()) << admin.error();
    admin.Insert("web_ad", "image", 7, "seven");
  }

  int64_t Status(const std::string& name) {
    std::optional<std::string> v = root_->QueryOne(
        "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = '" + name + "'");
    return v ? std::stoll(*v) : -1;
  }
  int64_t Logins() { return Status("CONNECTIONS"); }
  // Logins the server turned away (here: all for its connection limit; Connection_errors_max_connections
  // misses some of them).
  int64_t Refusals() { return Status("ABORTED_CONNECTS"); }
  // Connections the server holds for the test user.
  int ServerSide() {
    std::optional<std::string> n =
        root_->QueryOne("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'imgtest'");
    return n ? std::stoi(*n) : -1;
  }
  // Polls `done` for 30 s at most; the lookups it waits for are started before and run meanwhile.
  template <class Done>
  bool Eventually(Done done) {
    for (int i = 0; i < 600; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }
  // While the picture table is locked every lookup that holds a connection stays on it.
  void Lock() { ASSERT_TRUE(root_->Exec("LOCK TABLES `imgtest`.web_ad WRITE")) << root_->error(); }
  void Unlock() { ASSERT_TRUE(root_->Exec("UNLOCK TABLES")) << root_->error(); }

  std::vector<std::future<Result<std::string>>> Start(MysqlConnection& db, int count) {
    std::vector<std::future<Result<std::string>>> all;
    for (int i = 0; i < count; ++i) all.push_back(io_.Spawn(db.GetImageContent("ad", "7")));
    return all;
  }
  static void ExpectAllFound(std::vector<std::future<Result<std::string>>>& all) {
    for (auto& f : all) {
      Result<std::string> got = IoThreads::Wait(std::move(f));
      ASSERT_TRUE(got.ok()) << got.error().text;
      EXPECT_EQ(*got, "seven");
    }
  }

  PrivateServer server_;
  std::unique_ptr<AdminClient> root_;
  IoThreads io_{4};
};

TEST_F(PoolLimits, TheServersLimitMakesLookupsWaitAndIsRememberedWithoutACap) {
  // Default caps: connections are opened on demand until the server refuses one. Probing beyond the
  // learned limit is pushed out of the test's time, so that every refusal counted is one we caused.
  MysqlConnection db(io_.io());
  ASSERT_TRUE(db.InitWith(server_.params(), MysqlPoolOptions{.wait_limit = 120s, .probe_interval = 1h}).ok());
  const int64_t refusals_before = Refusals();
  Lock();
  auto first = Start(db, 40);
  ASSERT_TRUE(Eventually([&] { return db.WaitingLookups() + db.OpenConnections() == 40; }))
      << db.WaitingLookups() << " waiting, " << db.OpenConnections() << " open";
  EXPECT_GT(Refusals(), refusals_before) << "the server never refused a login";
  EXPECT_LE(db.OpenConnections(), size_t{kServerLimit});
  Unlock();
  ExpectAllFound(first);

  // The next burst waits at the remembered limit: no login is refused again (once the server has let go of
  // the connections closed beyond the two kept idle).
  ASSERT_TRUE(Eventually([&] { return ServerSide() == 2; })) << ServerSide();
  const int64_t refusals_after_first = Refusals();
  Lock();
  auto second = Start(db, 40);
  ASSERT_TRUE(Eventually([&] { return db.WaitingLookups() >= 40 - size_t{kServerLimit}; }));
  Unlock();
  ExpectAllFound(second);
  EXPECT_EQ(Refusals(), refusals_after_first);
}

TEST_F(PoolLimits, MaxOpenCapsTheConnectionsAndMaxIdleKeepsThem) {
  MysqlConnection db(io_.io());
  ASSERT_TRUE(db.InitWith(server_.params(), MysqlPoolOptions{.max_idle = 3, .max_open = 3}).ok());
  const int64_t logins_before = Logins();
  for (int round = 0; round < 3; ++round) {
    Lock();
    auto all = Start(db, 30);
    ASSERT_TRUE(Eventually([&] { return db.WaitingLookups() == 27; })) << db.WaitingLookups();
    EXPECT_EQ(ServerSide(), 3);
    EXPECT_EQ(db.OpenConnections(), 3u);
    Unlock();
    ExpectAllFound(all);
    EXPECT_EQ(db.IdleConnections(), 3u);
    EXPECT_EQ(db.WaitingLookups(), 0u);
  }
  EXPECT_EQ(Logins() - logins_before, 3) << "90 lookups on three connections, opened once";
}

TEST_F(PoolLimits, WaitersAreServedFirstComeFirstServed) {
  IoThreads one(1);  // completions are delivered in the order the pool served them
  MysqlConnection db(one.io());
  ASSERT_TRUE(db.InitWith(server_.params(), MysqlPoolOptions{.max_open = 1}).ok());
  std::mutex mutex;
  std::vector<int> order;
  auto lookup = [&](int i) -> asio::awaitable<bool> {
    Result<std::string> got = co_await db.GetImageContent("ad", "7");
    std::lock_guard lock(mutex);
    order.push_back(i);
    co_return got.ok();
  };
  Lock();
  std::vector<std::future<bool>> all;
  all.push_back(one.Spawn(lookup(0)));  // takes the one connection and stays on it
  ASSERT_TRUE(Eventually([&] { return db.OpenConnections() == 1; }));
  for (int i = 1; i <= 8; ++i) {
    all.push_back(one.Spawn(lookup(i)));
    ASSERT_TRUE(Eventually([&] { return db.WaitingLookups() == size_t(i); }));  // queued before the next
  }
  Unlock();
  for (auto& f : all) EXPECT_TRUE(IoThreads::Wait(std::move(f)));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(PoolLimits, AConnectionThatBreaksWhileOthersWaitMakesRoomForThem) {
  MysqlConnection db(io_.io());
  ASSERT_TRUE(db.InitWith(server_.params(), MysqlPoolOptions{.max_open = 1, .wait_limit = 60s}).ok());
  Lock();
  auto holder = Start(db, 1);
  ASSERT_TRUE(Eventually([&] { return db.OpenConnections() == 1; }));
  auto waiting = Start(db, 2);
  ASSERT_TRUE(Eventually([&] { return db.WaitingLookups() == 2; }));
  std::optional<std::string> id =
      root_->QueryOne("SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'imgtest'");
  ASSERT_TRUE(id);
  ASSERT_TRUE(root_->Exec("KILL CONNECTION " + *id)) << root_->error();
  // The broken connection's room goes to the first waiter, which opens a new one; the holder retries at the
  // head of the queue.
  // (The server lists a connection before its login is through, so the pool's count is waited for too.)
  ASSERT_TRUE(Eventually([&] {
    return ServerSide() == 1 && db.WaitingLookups() == 2 && db.OpenConnections() == 1;
  })) << ServerSide()
      << " " << db.WaitingLookups() << " " << db.OpenConnections();
  Unlock();
  ExpectAllFound(holder);
  ExpectAllFound(waiting);
}

TEST_F(PoolLimits, AWaitIsBoundedAndEndsWithTheReasonItWaitedFor) {
  // At our own cap: the pool's error names it.
  {
    MysqlConnection db(io_.io());
    ASSERT_TRUE(db.InitWith(server_.params(), MysqlPoolOptions{.max_open = 1, .wait_limit = 500ms}).ok());
    Lock();
    auto holder = Start(db, 1);
    ASSERT_TRUE(Eventually([&] { return db.OpenConnections() == 1; }));
    Result<std::string> late = io_.Await(db.GetImageContent("ad", "7"));
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().text, "no database connection free within 500ms: all 1 (mysql.max_open) in use");
    EXPECT_EQ(db.WaitingLookups(), 0u);
    Unlock();
    ExpectAllFound(holder);
  }
  // The server's whole limit taken by other clients, none by us: the lookup tries again now and then, and
  // fails with the server's refusal once its wait is over.
  std::vector<std::unique_ptr<AdminClient>> others;
  for (int i = 0; i < kServerLimit + 5; ++i) {
    auto c = std::make_unique<AdminClient>(server_.params());
    if (!c->ok()) {
      EXPECT_EQ(c->error(), "Too many connections");
      break;
    }
    others.push_back(std::move(c));
  }
  ASSERT_LE(others.size(), size_t{kServerLimit});
  MysqlConnection db(io_.io());
  ASSERT_TRUE(
      db.InitWith(server_.params(), MysqlPoolOptions{.wait_limit = 1500ms, .probe_interval = 200ms}).ok());
  const int64_t refusals_before = Refusals();
  Result<std::string> refused = io_.Await(db.GetImageContent("ad", "7"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "Error 1040 (08004): Too many connections");
  EXPECT_GE(Refusals() - refusals_before, 2) << "it never tried again while it waited";
  EXPECT_LE(Refusals() - refusals_before, 10) << "it tried far more often than once per probe interval";

  // Room made by another client while a lookup waits serves it.
  MysqlConnection patient(io_.io());
  ASSERT_TRUE(
      patient.InitWith(server_.params(), MysqlPoolOptions{.wait_limit = 60s, .probe_interval = 200ms}).ok());
  auto waiting = Start(patient, 3);
  ASSERT_TRUE(Eventually([&] { return patient.WaitingLookups() == 3; }));
  others.pop_back();
  ExpectAllFound(waiting);
}

}  // namespace

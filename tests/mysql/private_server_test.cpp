// The pool against a server of the test's own, so that it can be counted, stopped and started again.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "models/mysql/mysql_connection.h"
#include "models/mysql/mysql_pool.h"
#include "tests/mysql/test_support.h"

namespace {

class PrivateServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TestServerParams()) GTEST_SKIP() << "TEST_MYSQL_HOST is not set";
    ASSERT_TRUE(server_.Start()) << "private MariaDB did not start\n" << server_.Diagnostics();
    AdminClient admin(server_.params());
    ASSERT_TRUE(admin.ok()) << admin.error();
    admin.Insert("web_ad", "image", 7, "seven");
  }

  // Lookups of the same row, all started together (`start` begins one and returns its future). The table
  // stays locked until every one of them is on the server, so that each holds a connection of its own
  // however the threads are scheduled.
  template <class Start>
  void Together(int count, Start start) {
    AdminClient root(server_.params(), server_.socket());
    ASSERT_TRUE(root.ok()) << root.error();
    ASSERT_TRUE(root.Exec("LOCK TABLES `" + server_.params().database + "`.web_ad WRITE")) << root.error();
    std::vector<decltype(start())> all;
    for (int i = 0; i < count; ++i) all.push_back(start());
    EXPECT_EQ(ServerSideConnections(count), count);
    ASSERT_TRUE(root.Exec("UNLOCK TABLES")) << root.error();
    for (auto& f : all) {
      auto got = IoThreads::Wait(std::move(f));
      ASSERT_TRUE(got.ok()) << got.error().text;
    }
  }
  void Together(MysqlConnection& db, int count) {
    Together(count, [&] { return io_.Spawn(db.GetImageContent("ad", "7")); });
  }
  // Connections the server sees for the test user; closing is asynchronous on its side, so wait a little.
  int ServerSideConnections(int expected) {
    AdminClient root(server_.params(), server_.socket());
    std::optional<std::string> n;
    for (int i = 0; i < 100; ++i) {
      n = root.QueryOne("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'imgtest'");
      if (n && std::stoi(*n) == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return n ? std::stoi(*n) : -1;
  }

  PrivateServer server_;
  IoThreads io_{4};
};

TEST_F(PrivateServerTest, OpensOnDemandAndKeepsAtMostTwoIdle) {
  MysqlConnection db(io_.io());
  ASSERT_TRUE(db.InitWith(server_.params()).ok());
  EXPECT_EQ(ServerSideConnections(0), 0) << "Init must not connect";
  Together(db, 12);
  EXPECT_EQ(db.IdleConnections(), 2u);
  EXPECT_EQ(ServerSideConnections(2), 2);
  // The kept connections serve the next lookups; nothing new is opened for them.
  Together(db, 2);
  EXPECT_EQ(ServerSideConnections(2), 2);
}

TEST_F(PrivateServerTest, LookupsRecoverWhenTheServerComesBack) {
  MysqlConnection db(io_.io());
  ASSERT_TRUE(db.InitWith(server_.params()).ok());
  Together(db, 3);
  ASSERT_EQ(db.IdleConnections(), 2u);

  ASSERT_TRUE(server_.Stop());
  Result<std::string> down = io_.Await(db.GetImageContent("ad", "7"));
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().text.rfind("Can't connect to server on '127.0.0.1' (111)", 0), 0u)
      << down.error().text;

  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  Result<std::string> back = io_.Await(db.GetImageContent("ad", "7"));
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, "seven");
}

TEST_F(PrivateServerTest, BrokenPooledConnectionsAreRetriedOnANewOne) {
  // Without the check at hand-out both kept connections break mid-query: the first two attempts fail on
  // them and the third, on a newly opened connection, succeeds.
  MysqlPool pool(server_.params(), MysqlPoolOptions{.check_idle = false});
  const auto select = [&] {
    return io_.Await(pool.SelectFirst(0, "SELECT image FROM web_ad WHERE id = ?", "7"));
  };
  // Together: one after another the second would take the first's connection.
  Together(2, [&] { return io_.Spawn(pool.SelectFirst(0, "SELECT image FROM web_ad WHERE id = ?", "7")); });
  ASSERT_EQ(pool.IdleCount(), 2u);

  ASSERT_TRUE(server_.Stop());
  ASSERT_TRUE(server_.Start()) << server_.Diagnostics();
  Result<FirstColumn> row = select();
  ASSERT_TRUE(row.ok()) << row.error().text;
  EXPECT_EQ(row->text, "seven");
  EXPECT_EQ(pool.IdleCount(), 1u);  // the broken ones were dropped
}

}  // namespace

// GetImageContent against the shared test server: which table and column each group reads, what each kind
// of row gives, how failures read, and many lookups at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "models/mysql/mysql_connection.h"
#include "models/mysql/mysql_pool.h"
#include "tests/mysql/test_support.h"

namespace {

struct GroupCase {
  const char* group;
  const char* table;
  const char* column;
};
// Serves both as the expected mapping and as the list of tables that TearDown cleans.
constexpr GroupCase kGroups[] = {
    {"ad", "web_ad", "image"},
    {"user", "web_member", "avatar"},
    {"image", "web_images", "content"},
    {"article", "web_article", "image"},
    {"article_attribute", "web_article_attribute", "image"},
};

// Needs a test server and skips without one. Tests take their ids from NewId, which records them
// for removal at the end.
class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    params_ = TestServerParams();
    if (!params_) GTEST_SKIP() << "TEST_MYSQL_HOST is not set";
    admin_ = std::make_unique<AdminClient>(*params_);
    ASSERT_TRUE(admin_->ok()) << admin_->error();
    ASSERT_TRUE(db_.InitWith(*params_).ok());
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when there may be no admin client.
    if (!admin_ || ids_.empty()) return;
    std::string list;
    // Builds a list such as "5,9". It is applied to all five tables, so a test need not record
    // where it inserted an id.
    for (int64_t id : ids_) list += (list.empty() ? "" : ",") + std::to_string(id);
    for (const GroupCase& g : kGroups)
      admin_->Exec(std::string("DELETE FROM ") + g.table + " WHERE id IN (" + list + ")");
  }
  int64_t NewId() { return ids_.emplace_back(UniqueId()); }
  // Waits for the coroutine on the test's thread while the threads of io_ run it.
  Result<std::string> Get(MysqlConnection& db, const std::string& group, const std::string& id) {
    return io_.Await(db.GetImageContent(group, id));
  }
  Result<std::string> Get(const std::string& group, int64_t id) {
    return Get(db_, group, std::to_string(id));
  }

  std::optional<MysqlParams> params_;
  std::unique_ptr<AdminClient> admin_;
  std::vector<int64_t> ids_;
  IoThreads io_{4};  // before db_: the handle is closed before its io_context stops
  MysqlConnection db_{io_.io()};
};

TEST_F(Lookup, EachGroupReadsItsOwnTableAndColumn) {
  // One id in all five tables, a different value in each: a group reading the wrong table shows.
  const int64_t id = NewId();
  // All rows are in place before the first read, so a wrong table would return its own name and
  // not merely an empty result.
  for (const GroupCase& g : kGroups) admin_->Insert(g.table, g.column, id, std::string("from ") + g.table);
  for (const GroupCase& g : kGroups) {
    Result<std::string> got = Get(g.group, id);
    ASSERT_TRUE(got.ok()) << g.group << ": " << got.error().text;
    EXPECT_EQ(*got, std::string("from ") + g.table) << g.group;
  }
}

TEST_F(Lookup, WhatEachKindOfRowGives) {
  // `missing` is never inserted; the other ids each get the kind of row they are named for.
  const int64_t missing = NewId(), null = NewId(), empty = NewId(), twice = NewId(), wide = NewId(),
                long_text = NewId();
  admin_->Insert("web_member", "avatar", null, std::nullopt);
  admin_->Insert("web_article", "image", empty, "");
  admin_->Insert("web_ad", "image", twice, "first");
  // A second row under the same id: the lookup must return the first and not fail on the extra
  // one.
  admin_->Insert("web_ad", "image", twice, "second");
  // The emoji takes four bytes in UTF-8, and the trailing blanks would reveal any trimming.
  const std::string unicode = "https://例子.测试/图 😀 ends with blanks  ";
  admin_->Insert("web_images", "content", wide, unicode);
  const std::string big(2000, 'x');  // beyond the inline fetch buffer
  // The final "!" makes 2001 characters and marks the end, so text cut off at any point fails the
  // comparison.
  admin_->Insert("web_article_attribute", "image", long_text, big + "!");

  struct Case {
    const char* group;
    int64_t id;
    bool ok;
    std::string expected;  // content, or the error text
  } cases[] = {
      {"ad", missing, false, "sql: no rows in result set"},
      {"user", null, false,
       R"(sql: Scan error on column index 0, name "avatar": converting NULL to string is unsupported)"},
      {"article", empty, true, ""},
      {"ad", twice, true, "first"},
      {"image", wide, true, unicode},
      {"article_attribute", long_text, true, big + "!"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = Get(c.group, c.id);
    ASSERT_EQ(got.ok(), c.ok) << c.group << " " << c.id << ": " << (got.ok() ? *got : got.error().text);
    EXPECT_EQ(got.ok() ? *got : got.error().text, c.expected) << c.group;
  }
}

// Placed inside the query text, these ids would match other rows, break the syntax or drop the
// table. Passed as a parameter, each is just a value that no row has, so the error is the ordinary
// one for no rows.
TEST_F(Lookup, IdsAreDataNeverQueryText) {
  const int64_t id = NewId();
  admin_->Insert("web_ad", "image", id, "still here");
  for (const char* hostile : {"' OR '1'='1", "0 OR 1=1", "x\"; DROP TABLE web_ad; --", "\\", "?", ""}) {
    Result<std::string> got = Get(db_, "ad", hostile);
    ASSERT_FALSE(got.ok()) << hostile << " found " << *got;
    EXPECT_EQ(got.error().text, "sql: no rows in result set") << hostile;
  }
  // Shows that the table and its row outlived the DROP TABLE text.
  Result<std::string> after = Get("ad", id);
  ASSERT_TRUE(after.ok()) << after.error().text;
  EXPECT_EQ(*after, "still here");
}

// Asks the pool directly, since the session variables are out of reach of GetImageContent. The "x"
// fills the statement's one parameter and comes back at the end of the text.
TEST_F(Lookup, ConnectionSpeaksUtf8mb4WithGeneralCollation) {
  MysqlPool pool(*params_);
  Result<FirstColumn> row = io_.Await(pool.SelectFirst(
      0, "SELECT CONCAT_WS(' ', @@character_set_client, @@character_set_results, @@collation_connection, ?)",
      "x"));
  ASSERT_TRUE(row.ok()) << row.error().text;
  EXPECT_EQ(row->text, "utf8mb4 utf8mb4 utf8mb4_general_ci x");
}

TEST_F(Lookup, AQueryWaitingOnTheServerHoldsNoThread) {
  // A slow query is started first; a quick one started after it must finish first, on the same pool.
  IoThreads one(1);
  MysqlPool pool(*params_);
  std::atomic<int> finished{0};
  auto timed = [&](const char* sql, std::string param) -> asio::awaitable<int> {
    Result<FirstColumn> row = co_await pool.SelectFirst(param == "1" ? 0 : 1, sql, param);
    // The incremented count is the place in the finishing order, 1 or 2. A failed query returns -1
    // below, so an error cannot pass for a place.
    const int order = ++finished;
    co_return row.ok() ? order : -1;
  };
  // The parameter makes the server sleep for one second, ample time for the quick query to
  // overtake.
  std::future<int> slow = one.Spawn(timed("SELECT SLEEP(?)", "1"));
  std::future<int> quick = one.Spawn(timed("SELECT CONCAT('quick ', ?)", "2"));
  EXPECT_EQ(IoThreads::Wait(std::move(quick)), 1);
  EXPECT_EQ(IoThreads::Wait(std::move(slow)), 2);
}

TEST_F(Lookup, EmptyHostMeansThisMachineOverTcp) {
  // The row is inserted on the configured server, so the lookup finds it only if that server is on
  // this machine.
  if (params_->host != "127.0.0.1") GTEST_SKIP() << "the test server is not on 127.0.0.1";
  const int64_t id = NewId();
  admin_->Insert("web_ad", "image", id, "local");
  MysqlParams local = *params_;
  local.host = "";
  MysqlConnection db(io_.io());
  ASSERT_TRUE(db.InitWith(local).ok());
  Result<std::string> got = Get(db, "ad", std::to_string(id));
  ASSERT_TRUE(got.ok()) << got.error().text;
  EXPECT_EQ(*got, "local");
}

// InitWith accepts all three sets of parameters, because it does not connect; the failure appears
// at the first lookup.
TEST_F(Lookup, FailuresCarryTheServersOrClientsText) {
  // Each copy differs from the working parameters in one field, which ties the error to that
  // field.
  MysqlParams wrong_password = *params_, unknown_database = *params_, refused = *params_;
  wrong_password.password = "Wrong-Pass-1234";
  unknown_database.database = "no_such_database";
  refused.port = 1;  // nothing listens there
  struct Case {
    MysqlParams params;
    std::string prefix;
  } cases[] = {
      {wrong_password, "Error 1045 (28000): Access denied for user '" + params_->user + "'@"},
      {unknown_database, "Error 1044 (42000): Access denied for user '" + params_->user + "'@"},
      // (111) is ECONNREFUSED: the client's errno must be that of the thread that ran its call.
      {refused, "Can't connect to server on '" + params_->host + "' (111)"},
  };
  for (const Case& c : cases) {
    MysqlConnection db(io_.io());
    ASSERT_TRUE(db.InitWith(c.params).ok());
    Result<std::string> got = Get(db, "ad", "1");
    ASSERT_FALSE(got.ok());
    // rfind with position 0 matches only at the start. The rest is left open because the text
    // after "@" is the client's host as the server sees it.
    EXPECT_EQ(got.error().text.rfind(c.prefix, 0), 0u) << got.error().text;
    // The password that was tried must not show up in the error text.
    EXPECT_EQ(got.error().text.find("Wrong-Pass-1234"), std::string::npos);
  }
}

TEST_F(Lookup, ServerErrorsLeaveTheConnectionInService) {
  MysqlPool pool(*params_);
  Result<FirstColumn> missing =
      io_.Await(pool.SelectFirst(0, "SELECT x FROM no_such_table WHERE id = ?", "1"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text,
            "Error 1146 (42S02): Table '" + params_->database + ".no_such_table' doesn't exist");
  // The failed statement gave its connection back to the pool. The count is still 1 after the next
  // query, so that one reused it and left no second connection behind.
  EXPECT_EQ(pool.IdleCount(), 1u);
  Result<FirstColumn> next = io_.Await(pool.SelectFirst(1, "SELECT CONCAT('still ', ?)", "open"));
  ASSERT_TRUE(next.ok()) << next.error().text;
  EXPECT_EQ(next->text, "still open");
  EXPECT_EQ(pool.IdleCount(), 1u);
}

// The kernel completes TCP connections for a listening socket by itself, up to the backlog,
// without any accept. The client therefore connects and then waits for a greeting.
TEST_F(Lookup, AServerThatNeverAnswersEndsInTheConnectTimeLimit) {
  // A listening socket that nobody accepts on: TCP connects, the greeting never comes.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  // The port was left at 0, so bind picked a free one; getsockname reports which, in network byte
  // order.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  MysqlConnection db(io_.io());
  ASSERT_TRUE(db.InitWith(MysqlParams{"u", "p", "127.0.0.1", ntohs(addr.sin_port), "d"}).ok());
  // The socket has to stay open until this returns, or the client would see a closed connection
  // instead of silence.
  Result<std::string> got = Get(db, "ad", "1");
  ::close(fd);
  ASSERT_FALSE(got.ok());
  // The word "handshake" places the failure after the TCP connection, in the wait for the
  // greeting.
  EXPECT_NE(got.error().text.find("handshake"), std::string::npos) << got.error().text;
}

// Runs 64 coroutines of 10 lookups each on 8 threads, 640 in all, over one handle. A result
// delivered to the wrong caller would show, because each row holds the name of its own table.
TEST_F(Lookup, ManyConcurrentLookupsOnSeveralThreads) {
  IoThreads io(8);
  MysqlConnection db(io.io());
  ASSERT_TRUE(db.InitWith(*params_).ok());
  const int64_t id = NewId();
  for (const GroupCase& g : kGroups) admin_->Insert(g.table, g.column, id, g.table);

  constexpr int kWorkers = 64, kEach = 10;
  // Workers run on several threads at once, so the count is atomic and the list of wrong answers
  // has a mutex.
  std::atomic<int> right{0};
  std::vector<std::string> wrong;
  std::mutex wrong_mutex;
  // The coroutines use the captures stored in this lambda object, so it must live until all of
  // them have finished.
  auto worker = [&](int w) -> asio::awaitable<bool> {
    for (int i = 0; i < kEach; ++i) {
      // Each worker starts at a different place in the cycle: worker 3 asks for groups 3, 4, 0, 1,
      // 2 and round again, so different groups are read at the same time.
      const GroupCase& g = kGroups[(w + i) % std::size(kGroups)];
      Result<std::string> got = co_await db.GetImageContent(g.group, std::to_string(id));
      if (got.ok() && *got == g.table) {
        ++right;
      } else {
        std::lock_guard lock(wrong_mutex);
        wrong.push_back(got.ok() ? *got : got.error().text);
      }
    }
    co_return true;
  };
  std::vector<std::future<bool>> done;
  for (int w = 0; w < kWorkers; ++w) done.push_back(io.Spawn(worker(w)));
  // Waits for every worker, after which `wrong` can be read without the mutex and the captured
  // locals may go.
  for (auto& f : done) IoThreads::Wait(std::move(f));
  EXPECT_EQ(right.load(), kWorkers * kEach);
  // The streamed part is evaluated only on failure, when the list is not empty and front() is
  // valid.
  EXPECT_TRUE(wrong.empty()) << wrong.front();
  // However many connections the burst opened, no more than the limit may stay idle afterwards.
  EXPECT_LE(db.IdleConnections(), kMysqlMaxIdleConnections);
}

}  // namespace

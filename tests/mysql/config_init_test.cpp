// Init reading its keys from the configuration store.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "models/config/config.h"
#include "models/mysql/mysql_connection.h"
#include "tests/core/stderr_capture.h"
#include "tests/mysql/test_support.h"

namespace {

// Drives Init through the configuration store: each case writes a small data/config.yaml under a
// fresh temporary directory, loads the store from it, and opens a new MysqlConnection. Load has to
// come before Init, which takes no arguments and finds its keys in the store. Success or failure
// is then judged by the returned error, by a lookup's result or by the text captured from stderr.
class InitFromConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/mysql-init-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Loads the store from a data/config.yaml holding `yaml`, or from no file at all.
  void Load(const std::optional<std::string>& yaml) {
    // Clears the previous case's file, so that loading with nullopt really finds none.
    std::filesystem::remove_all(dir_ / "data");
    if (yaml) {
      std::filesystem::create_directories(dir_ / "data");
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // the store reads it.
      std::ofstream(dir_ / "data" / "config.yaml") << *yaml;
    }
    (void)LoadConfigFrom(dir_);
  }

  std::filesystem::path dir_;
  IoThreads io_{2};
};

TEST_F(InitFromConfig, TheBuiltInDefaultsOpenAndLookupsThenFailAtTheClient) {
  Load(std::nullopt);
  MysqlConnection db(io_.io());
  ASSERT_TRUE(db.Init().ok());
  Result<std::string> got = io_.Await(db.GetImageContent("ad", "1"));
  ASSERT_FALSE(got.ok());
  // Any other error will do: it shows that Init opened the handle and the lookup got past that
  // check.
  EXPECT_NE(got.error().text, "database handle is not open");
}

TEST_F(InitFromConfig, AnAbsentOrMistypedKeyFailsInitAndNamesIt) {
  // Stops before port and database, so each case using it appends its own pair with one bad value.
  const std::string good_head = "mysql:\n  user: u\n  password: p\n  host: \"\"\n";
  const struct {
    std::string yaml;
    std::string key;
  } cases[] = {
      {"mysql:\n  password: p\n  host: h\n  port: 1\n  database: d\n", "mysql.user"},
      {"mysql:\n  user: u\n  password: [not, text]\n  host: h\n  port: 1\n  database: d\n", "mysql.password"},
      {good_head + "  port: many\n  database: d\n", "mysql.port"},
      {good_head + "  port: 3306\n  database: ~\n", "mysql.database"},
  };
  for (const auto& c : cases) {
    Load(c.yaml);
    MysqlConnection db(io_.io());
    Result<void> opened = db.Init();
    ASSERT_FALSE(opened.ok()) << c.yaml;
    EXPECT_NE(opened.error().text.find(c.key), std::string::npos) << opened.error().text;
    // A failed Init must leave the handle closed, not half open.
    EXPECT_EQ(io_.Await(db.GetImageContent("ad", "1")).error().text, "database handle is not open");
  }
}

TEST_F(InitFromConfig, UnusablePoolCapsAreLoggedAndLeftOut) {
  const std::string head = "mysql:\n  user: u\n  password: p\n  host: \"\"\n  port: 1\n  database: d\n";
  const struct {
    std::string keys;
    std::string logged;  // empty: nothing
  } cases[] = {
      {"  max_open: 64\n  max_idle: 64\n", ""},
      {"  max_open: \"8\"\n  max_idle: 0\n", ""},
      {"  max_open: 0\n", "配置项无效 mysql.max_open must be a whole number, 1 or more; the pool has no cap"},
      {"  max_open: -3\n",
       "配置项无效 mysql.max_open must be a whole number, 1 or more; the pool has no cap"},
      {"  max_open: lots\n",
       "配置项无效 mysql.max_open must be a whole number, 1 or more; the pool has no cap"},
      {"  max_idle: -1\n",
       "配置项无效 mysql.max_idle must be a whole number, 0 or more; 2 connections are kept for reuse"},
      {"  max_idle: [1]\n",
       "配置项无效 mysql.max_idle must be a whole number, 0 or more; 2 connections are kept for reuse"},
  };
  for (const auto& c : cases) {
    // Loaded before the capture starts, so that only what Init writes counts towards the exact
    // comparison with an empty log.
    Load(head + c.keys);
    MysqlConnection db(io_.io());
    std::string log;
    {
      StderrCapture capture;
      ASSERT_TRUE(db.Init().ok()) << c.keys;
      log = capture.Text();
    }
    if (c.logged.empty()) {
      EXPECT_EQ(log, "") << c.keys;
    } else {
      // The added newline requires the message to end its line; extra text after "no cap" would
      // fail.
      EXPECT_NE(log.find(c.logged + "\n"), std::string::npos) << c.keys << log;
    }
  }
}

TEST_F(InitFromConfig, TheFilesParametersReachTheServer) {
  std::optional<MysqlParams> p = TestServerParams();
  if (!p) GTEST_SKIP() << "TEST_MYSQL_HOST is not set";
  AdminClient admin(*p);
  ASSERT_TRUE(admin.ok()) << admin.error();
  const int64_t id = UniqueId();
  admin.Insert("web_images", "content", id, "from the file");
  // A quoted port is text of digits, which the store reads as an integer all the same.
  for (const std::string& port : {std::to_string(p->port), "\"" + std::to_string(p->port) + "\""}) {
    // The capitals in "MySQL" and "User" check that key case does not matter; the quotes keep a
    // password made of digits as text.
    Load("MySQL:\n  User: \"" + p->user + "\"\n  password: \"" + p->password + "\"\n  host: \"" + p->host +
         "\"\n  port: " + port + "\n  database: \"" + p->database + "\"\n");
    MysqlConnection db(io_.io());
    ASSERT_TRUE(db.Init().ok());
    Result<std::string> got = io_.Await(db.GetImageContent("image", std::to_string(id)));
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(*got, "from the file");
  }
  admin.Exec("DELETE FROM web_images WHERE id = " + std::to_string(id));
}

}  // namespace

// The handle's checks that need no server: group names, parameters, a handle that never opened.
#include <gtest/gtest.h>

#include "models/mysql/mysql_connection.h"
#include "tests/mysql/test_support.h"

namespace {

TEST(Handle, UnknownGroupsAreRejectedBeforeAnyQuery) {
  // The port is closed: had the lookup touched the database, the error would say so.
  IoThreads io(1);
  MysqlConnection db(io.io());
  ASSERT_TRUE(db.InitWith(MysqlParams{"u", "p", "127.0.0.1", 1, "d"}).ok());
  for (const char* group :
       {"AD", "Ad", "ads", "", "web_ad", "image ", "article-attribute", "ArticleAttribute"}) {
    Result<std::string> got = io.Await(db.GetImageContent(group, "1"));
    ASSERT_FALSE(got.ok()) << group;
    EXPECT_EQ(got.error().text, "group 参数错误") << group;
  }
}

TEST(Handle, LookupWithoutAnOpenHandleFailsClearly) {
  IoThreads io(1);
  MysqlConnection db(io.io());
  Result<std::string> got = io.Await(db.GetImageContent("ad", "1"));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text, "database handle is not open");
  // A rejected Init leaves it unopened as well.
  ASSERT_FALSE(db.InitWith(MysqlParams{"u", "p", "", 0, "d"}).ok());
  EXPECT_EQ(io.Await(db.GetImageContent("user", "1")).error().text, "database handle is not open");
}

TEST(Handle, OpeningChecksParametersOnly) {
  IoThreads io(1);
  const std::string nul("a\0b", 3);
  struct Case {
    MysqlParams params;
    bool ok;
  } cases[] = {
      {{"", "", "", 3306, ""}, true},  // the built-in defaults open; lookups fail later
      {{"u", "p", "db.invalid", 1, "d"}, true}, {{"u", "p", "", 65535, "d"}, true},
      {{"u", "p", "", 0, "d"}, false},          {{"u", "p", "", -1, "d"}, false},
      {{"u", "p", "", 65536, "d"}, false},      {{nul, "p", "", 3306, "d"}, false},
      {{"u", "p", "", 3306, nul}, false},
  };
  for (const Case& c : cases) {
    MysqlConnection db(io.io());
    Result<void> opened = db.InitWith(c.params);
    EXPECT_EQ(opened.ok(), c.ok) << c.params.port << " " << c.params.host;
    if (!opened.ok()) {
      EXPECT_EQ(opened.error().text.find('\0'), std::string::npos);
    }
  }
}

TEST(Handle, PasswordNeverInTheErrorOfARejectedOpen) {
  IoThreads io(1);
  MysqlConnection db(io.io());
  const std::string secret = std::string("s3cr\0t", 6);
  Result<void> opened = db.InitWith(MysqlParams{"u", secret, "", 3306, "d"});
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text.find("s3cr"), std::string::npos) << opened.error().text;
}

}  // namespace

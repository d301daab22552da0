#include "models/config/config_lookup.h"

#include <gtest/gtest.h>

#include <optional>

#include "models/config/config_yaml.h"

namespace {

class LookupTest : public ::testing::Test {
 protected:
  void Load(std::string_view yaml) {
    Result<ConfigValue::Table> table = ParseConfigYaml(yaml);
    ASSERT_TRUE(table.ok()) << table.error().text;
    root_ = *table;
  }
  // The source text found under `key`, or nullopt when absent.
  std::optional<std::string> Find(std::string_view key) const {
    const ConfigValue* value = LookupIn(root_, key);
    if (value == nullptr) return std::nullopt;
    return value->is_scalar() ? value->source() : std::string(value->kind_name());
  }

  ConfigValue::Table root_;
};

TEST_F(LookupTest, KeysAreCaseInsensitive) {
  Load("MySQL:\n  Host: db.local\noss:\n  accesskey: k\n");
  EXPECT_EQ(Find("mysql.host"), "db.local");
  EXPECT_EQ(Find("MYSQL.HOST"), "db.local");
  EXPECT_EQ(Find("oss.accessKey"), "k");
  EXPECT_EQ(Find("mysql"), "table");
  EXPECT_EQ(Find("mysql.port"), std::nullopt);
  EXPECT_EQ(Find("oss.accessKey.more"), std::nullopt);  // nothing inside a scalar
}

TEST_F(LookupTest, FlatKeysWinAndFailedJoinsFallThrough) {
  Load(
      "mysql.host: flat\n"
      "mysql:\n  host: nested\n  port: 3306\n"
      "a.b: scalar\n"
      "a:\n  b:\n    c: deep\n"
      "x.y:\n  z: partial\n"
      "n.k: ~\n"
      "n:\n  k: from-table\n");
  const struct {
    std::string_view key;
    std::optional<std::string> found;
  } cases[] = {
      {"mysql.host", "flat"},  // the flat key wins over the nested one
      {"mysql.port", "3306"},  // the flat join misses, the nested one is found
      {"a.b.c", "deep"},       // "a.b" is a scalar, so the search falls through to "a"
      {"a.b", "scalar"},
      {"x.y.z", "partial"},   // a flat key holding a table continues inside it
      {"n.k", "from-table"},  // a null under the flat key falls through
      {"x.y.missing", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.key), c.found) << c.key;
}

TEST_F(LookupTest, ListsAreIndexedByDecimalParts) {
  Load(
      "hosts: [a, ~, c]\n"
      "matrix: [[1, 2], [3, 4]]\n"
      "servers:\n  - name: one\n  - Name: two\n    tags: [x]\n");
  const struct {
    std::string_view key;
    std::optional<std::string> found;
  } cases[] = {
      {"hosts.0", "a"},
      {"hosts.2", "c"},
      {"hosts.1", std::nullopt},  // a null element is absent
      {"hosts.3", std::nullopt},
      {"hosts.-1", std::nullopt},
      {"hosts.x", std::nullopt},
      {"hosts.+0", std::nullopt},
      {"hosts.99999999999999999999999", std::nullopt},
      {"hosts.00", "a"},
      {"matrix.1.0", "3"},
      {"servers.1.name", "two"},
      {"servers.1.tags.0", "x"},
      {"servers.0.tags", std::nullopt},
      {"hosts", "list"},
  };
  for (const auto& c : cases) EXPECT_EQ(Find(c.key), c.found) << c.key;
}

}  // namespace

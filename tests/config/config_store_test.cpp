/*
 * Exercises loading into the process-wide configuration and reading it back by key. LoadConfigFrom
 * installs the file's contents, or built-in defaults when the file is missing or does not parse;
 * ConfigLookup, ConfigText and ConfigInteger take no handle and read what was installed last.
 * Because tests share that state, each one loads or installs its own before it looks anything up.
 */
#include <gtest/gtest.h>

#include "models/config/config.h"
#include "tests/config/temp_dir.h"

namespace {

// Loads from `dir` and returns what was written to standard error meanwhile.
std::string LoadCapturingLog(const TempDir& dir, Result<void>* result = nullptr) {
  // Only one capture of standard error can be active at a time, so nothing may leave this function
  // before GetCapturedStderr ends it.
  testing::internal::CaptureStderr();
  Result<void> loaded = LoadConfigFrom(dir.path());
  std::string log = testing::internal::GetCapturedStderr();
  if (result != nullptr) *result = loaded;
  return log;
}

// A default is a present entry, even when its text is empty, so lookups must find it; an absent
// key would fail here. A failed ASSERT leaves only this helper, and the calling test goes on.
void ExpectDefaults() {
  for (std::string_view key : {"mysql.host", "mysql.user", "mysql.password", "mysql.database", "oss.endpoint",
                               "oss.accessID", "oss.accessKey"}) {
    std::optional<ConfigValue> value = ConfigLookup(key);
    ASSERT_TRUE(value.has_value()) << key;
    EXPECT_EQ(*value, ConfigValue::Text("")) << key;
  }
  std::optional<ConfigValue> port = ConfigLookup("mysql.port");
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(port->kind(), ConfigValue::Kind::kInteger);
  EXPECT_EQ(port->integer(), 3306);
}

TEST(LoadConfig, MissingFileLogsTheNotFoundTextAndInstallsTheDefaults) {
  TempDir dir;
  // Empties the shared configuration first, so that defaults left by an earlier test cannot
  // satisfy ExpectDefaults.
  InstallConfig({});
  Result<void> result;
  const std::string log = LoadCapturingLog(dir, &result);
  const std::string expected =
      "Config File \"config\" Not Found in \"[" + (dir.path() / "data").string() + "]\"";
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, expected);
  // The match begins with a space and ends with a newline: other text may come before the message
  // on its line, but nothing after it.
  EXPECT_NE(log.find(" 读取配置文件失败 " + expected + "\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  ExpectDefaults();
}

TEST(LoadConfig, UnparsableFileGivesOnlyTheDefaults) {
  // The first document repeats a key, the second never closes its list.
  for (std::string_view yaml : {"extra: 1\nmysql:\n  host: a\n  host: b\n", "extra: 1\nmysql: [\n"}) {
    TempDir dir;
    dir.Write("data/config.yaml", yaml);
    Result<void> result;
    const std::string log = LoadCapturingLog(dir, &result);
    ASSERT_FALSE(result.ok());
    // A reverse search from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(result.error().text.rfind("While parsing config: ", 0), 0u) << result.error().text;
    EXPECT_NE(log.find("读取配置文件失败 While parsing config: "), std::string::npos) << log;
    EXPECT_FALSE(ConfigLookup("extra").has_value());  // nothing of the file, even what it wrote well
    ExpectDefaults();
  }
}

TEST(LoadConfig, FileContentsReplaceEverythingWithoutDefaults) {
  TempDir dir;
  // The content is YAML under a json name: the extension decides which file is preferred, not how
  // it is parsed.
  dir.Write("data/config.json", "MySQL:\n  Host: db\n  Port: 3307\n");
  dir.Write("data/config.yaml", "mysql:\n  host: not-this-one\n");
  Result<void> result;
  const std::string log = LoadCapturingLog(dir, &result);
  ASSERT_TRUE(result.ok()) << result.error().text;
  EXPECT_EQ(log, "");  // success and the search write nothing
  EXPECT_EQ(*ConfigText("mysql.host"), "db");
  EXPECT_EQ(*ConfigInteger("MYSQL.PORT"), 3307);
  // Both this key and oss.endpoint have defaults, yet a successful load does not fill the gaps
  // with them.
  EXPECT_FALSE(ConfigLookup("mysql.user").has_value());
  EXPECT_FALSE(ConfigLookup("oss.endpoint").has_value());
  EXPECT_EQ(ConfigText("oss.endpoint").error().text, "configuration key \"oss.endpoint\" is missing");
}

TEST(LoadConfig, IniAndEmptyFilesAreReadAsYaml) {
  TempDir dir;
  dir.Write("data/config", "mysql: {host: bare}\n");
  dir.Write("data/config.ini", "mysql: {host: ini}\n");
  ASSERT_TRUE(LoadConfigFrom(dir.path()).ok());
  EXPECT_EQ(*ConfigText("mysql.host"), "ini");

  TempDir empty;
  empty.Write("data/config.yml", "");
  // An empty file is a successful load of an empty table, so even the default port is gone
  // afterwards.
  ASSERT_TRUE(LoadConfigFrom(empty.path()).ok());
  EXPECT_FALSE(ConfigLookup("mysql.port").has_value());
}

TEST(LoadConfig, ReloadingFromTheDefaultsKeepsLookupsCaseInsensitive) {
  生成配置文件();
  // ExpectDefaults spells this key oss.accessID; both spellings must reach the same entry.
  EXPECT_EQ(*ConfigText("OSS.ACCESSID"), "");
  EXPECT_EQ(*ConfigInteger("mysql.port"), 3306);
}

TEST(LoadConfig, ReadsBelowTheCurrentWorkingDirectory) {
  TempDir dir;
  dir.Write("data/config.toml", "mysql:\n  database: site\n");
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before anything is
  // checked.
  std::filesystem::current_path(dir.path());
  LoadConfig();
  std::filesystem::current_path(before);
  EXPECT_EQ(*ConfigText("mysql.database"), "site");
}

// Loads one file whose values take different ways through the typed readers. The quoting matters:
// port is a text made of digits, while password, unquoted, is an integer despite its leading zero.
class TypedReads : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("data/config.yaml",
               "mysql:\n"
               "  password: 0123\n"
               "  user: hunter2\n"
               "  port: \"3306\"\n"
               "  flag: true\n"
               "  ratio: 1.50\n"
               "  negative: \"-5\"\n"
               "  huge: \"99999999999999999999\"\n"
               "  hosts: [a]\n"
               "  nothing: ~\n");
    ASSERT_TRUE(LoadConfigFrom(dir_.path()).ok());
  }
  TempDir dir_;
};

TEST_F(TypedReads, ConfigTextGivesEveryScalarAsWritten) {
  const struct {
    std::string_view key, text;
  } cases[] = {
      {"mysql.password", "0123"}, {"mysql.user", "hunter2"}, {"mysql.port", "3306"},
      {"mysql.flag", "true"},     {"mysql.ratio", "1.50"},
  };
  for (const auto& c : cases) {
    Result<std::string> text = ConfigText(c.key);
    ASSERT_TRUE(text.ok()) << c.key;
    EXPECT_EQ(*text, c.text);
  }
  // The password is held as an integer, yet ConfigText gave 0123 above: it returns the source
  // text, since formatting the number again would give 123.
  EXPECT_EQ(ConfigLookup("mysql.password")->kind(), ConfigValue::Kind::kInteger);
}

TEST_F(TypedReads, ConfigIntegerTakesIntegersAndDigitTexts) {
  EXPECT_EQ(*ConfigInteger("mysql.port"), 3306);
  // Read as decimal; taken as octal, 0123 would be 83.
  EXPECT_EQ(*ConfigInteger("mysql.password"), 123);
}

TEST_F(TypedReads, ErrorsNameTheKeyAndNeverTheValue) {
  // A sign is enough to make a text no decimal integer, so the quoted -5 is refused like hunter2.
  // The long run of nines is all digits and fails on its range instead.
  const struct {
    Error error;
    std::string_view text;
  } cases[] = {
      {ConfigText("mysql.nothing").error(), "configuration key \"mysql.nothing\" is missing"},
      {ConfigText("mysql").error(), "configuration key \"mysql\" is a table, not a text"},
      {ConfigText("mysql.hosts").error(), "configuration key \"mysql.hosts\" is a list, not a text"},
      {ConfigInteger("mysql.absent").error(), "configuration key \"mysql.absent\" is missing"},
      {ConfigInteger("mysql.user").error(),
       "configuration key \"mysql.user\" is a text that is not a decimal integer"},
      {ConfigInteger("mysql.negative").error(),
       "configuration key \"mysql.negative\" is a text that is not a decimal integer"},
      {ConfigInteger("mysql.huge").error(),
       "configuration key \"mysql.huge\" is a text beyond the 64-bit integer range"},
      {ConfigInteger("mysql.ratio").error(),
       "configuration key \"mysql.ratio\" is a floating-point number, not an integer"},
      {ConfigInteger("mysql.flag").error(), "configuration key \"mysql.flag\" is a boolean, not an integer"},
      {ConfigInteger("mysql.hosts").error(), "configuration key \"mysql.hosts\" is a list, not an integer"},
  };
  // Comparing the whole message also catches a value that slips into it.
  for (const auto& c : cases) EXPECT_EQ(c.error.text, c.text);
}

}  // namespace

/*
 * Checks how configuration text becomes a ConfigValue::Table: the kind, text and number a scalar
 * gets, how keys are folded, and which documents are refused. Parse and ValueOf serve the cases
 * that must succeed, while ParseConfigYaml is called directly where the Result itself is under
 * test.
 */
#include "models/config/config_yaml.h"

#include <gtest/gtest.h>

#include <cmath>

#include "models/config/lower_case.h"

namespace {

using Kind = ConfigValue::Kind;

// Reports a failure without stopping the test, because a fatal ASSERT cannot be used in a function
// that returns a value; the caller then goes on with an empty table.
ConfigValue::Table Parse(std::string_view yaml) {
  Result<ConfigValue::Table> table = ParseConfigYaml(yaml);
  EXPECT_TRUE(table.ok()) << yaml << " -> " << table.error().text;
  return table.ok() ? *table : ConfigValue::Table{};
}

// The value of `v:` in a one-line document.
ConfigValue ValueOf(std::string_view scalar) {
  ConfigValue::Table table = Parse("v: " + std::string(scalar) + "\n");
  auto entry = table.find("v");
  // The marker is a text, so a missing entry cannot pass for a null: the null test holds only if
  // the key stays in the table with an absent value.
  return entry == table.end() ? ConfigValue::Text("<no entry>") : entry->second;
}

TEST(ParseConfigYaml, ScalarsGetTheirKindAndKeepTheirText) {
  // The source is the text once quotes, escapes and block syntax are resolved, but before any
  // number conversion: 0123 keeps its zero, and the escaped \t becomes a real tab. Quotes make a
  // text unless a tag such as !!int says otherwise. Beyond 64 bits a decimal integer turns into a
  // float, but a hexadecimal one into a text.
  const struct {
    std::string_view yaml;
    Kind kind;
    std::string_view source;
  } cases[] = {
      {"3306", Kind::kInteger, "3306"},
      {"\"3306\"", Kind::kText, "3306"},
      {"'3306'", Kind::kText, "3306"},
      {"0123", Kind::kInteger, "0123"},
      {"-42", Kind::kInteger, "-42"},
      {"+7", Kind::kInteger, "+7"},
      {"0x1F", Kind::kInteger, "0x1F"},
      {"0o17", Kind::kInteger, "0o17"},
      {"99999999999999999999", Kind::kFloat, "99999999999999999999"},  // beyond int64 is still a number
      {"0xfffffffffffffffffff", Kind::kText, "0xfffffffffffffffffff"},
      {"1.50", Kind::kFloat, "1.50"},
      {".5", Kind::kFloat, ".5"},
      {"1e3", Kind::kFloat, "1e3"},
      {"-.inf", Kind::kFloat, "-.inf"},
      {".NaN", Kind::kFloat, ".NaN"},
      {"true", Kind::kBoolean, "true"},
      {"False", Kind::kBoolean, "False"},
      {"TRUE", Kind::kBoolean, "TRUE"},
      {"yes", Kind::kText, "yes"},  // not a boolean in YAML 1.2
      {"tRue", Kind::kText, "tRue"},
      {"1_000", Kind::kText, "1_000"},
      {"12:30", Kind::kText, "12:30"},
      {"s3cr\"et", Kind::kText, "s3cr\"et"},
      {"\"a\\tb\"", Kind::kText, "a\tb"},
      {"|\n  line\n", Kind::kText, "line\n"},
      {"!!str 5", Kind::kText, "5"},
      {"! 5", Kind::kText, "5"},
      {"!!int \"12\"", Kind::kInteger, "12"},
      {"!!float 1", Kind::kFloat, "1"},
      {"!custom 5", Kind::kInteger, "5"},  // an unknown tag leaves the kind to the text
  };
  for (const auto& c : cases) {
    const ConfigValue value = ValueOf(c.yaml);
    EXPECT_EQ(value.kind(), c.kind) << c.yaml;
    EXPECT_EQ(value.source(), c.source) << c.yaml;
  }
}

TEST(ParseConfigYaml, NumbersCarryTheirValues) {
  // A leading zero alone does not mean octal; only the 0o prefix does, so 0o17 is 8 + 7 = 15.
  EXPECT_EQ(ValueOf("0123").integer(), 123);
  EXPECT_EQ(ValueOf("0x1F").integer(), 31);
  EXPECT_EQ(ValueOf("0o17").integer(), 15);
  // The magnitude of this lowest value does not fit a positive int64, so converting the digits
  // first and negating afterwards would overflow.
  EXPECT_EQ(ValueOf("-9223372036854775808").integer(), INT64_MIN);
  EXPECT_DOUBLE_EQ(ValueOf("99999999999999999999").number(), 1e20);
  EXPECT_DOUBLE_EQ(ValueOf(".5").number(), 0.5);
  EXPECT_DOUBLE_EQ(ValueOf("-1.5e-3").number(), -0.0015);
  // A float too large for a double becomes infinity and is not an error.
  EXPECT_EQ(ValueOf("1e999").number(), INFINITY);
  EXPECT_TRUE(std::isnan(ValueOf(".nan").number()));
  EXPECT_TRUE(ValueOf("True").boolean());
}

TEST(ParseConfigYaml, NullIsAbsentButQuotedNullIsText) {
  // The first case leaves nothing after the colon. In the last, the !!null tag outweighs the
  // quotes, which would otherwise make an empty text.
  for (std::string_view yaml : {"", "~", "null", "Null", "NULL", "!!null ''"}) {
    EXPECT_TRUE(ValueOf(yaml).absent()) << yaml;
  }
  EXPECT_EQ(ValueOf("\"null\"").kind(), Kind::kText);
  EXPECT_EQ(ValueOf("''").kind(), Kind::kText);
}

TEST(ParseConfigYaml, KeysAreLowerCasedAtEveryDepthAndTheLaterCaseWins) {
  ConfigValue::Table table = Parse(
      "MySQL:\n"
      "  Host: first\n"
      "  HOST: second\n"
      "Servers:\n"
      "  - Name: a\n"
      "    Ports: [1, {Inner: x}]\n"
      "Straße: 1\n");
  const ConfigValue& mysql = table.at("mysql");
  // One entry shows that Host and HOST were folded into a single key.
  ASSERT_EQ(mysql.table().size(), 1u);
  EXPECT_EQ(mysql.table().at("host").text(), "second");
  const ConfigValue& server = table.at("servers").list().at(0);
  EXPECT_EQ(server.table().at("name").text(), "a");
  EXPECT_EQ(server.table().at("ports").list().at(1).table().at("inner").text(), "x");
  EXPECT_TRUE(table.contains("straße"));
  // Lowering ASCII letters alone would leave these characters unchanged.
  EXPECT_EQ(LowerCase("ÄÖÜ-Σ"), "äöü-σ");
}

TEST(ParseConfigYaml, JsonAndFlowSyntaxAreYamlToo) {
  ConfigValue::Table table = Parse(R"({"mysql": {"port": 3306, "host": "db"}, "list": [true, null]})");
  EXPECT_EQ(table.at("mysql").table().at("port").integer(), 3306);
  EXPECT_EQ(table.at("mysql").table().at("host").text(), "db");
  EXPECT_TRUE(table.at("list").list().at(0).boolean());
  // A null in a list keeps its place as an absent element, so the positions of the others do not
  // shift.
  EXPECT_TRUE(table.at("list").list().at(1).absent());
}

TEST(ParseConfigYaml, AliasesAndMergeKeysAreResolved) {
  // The merge comes first and brings port 1, but the mapping's own port 2 wins; host exists only
  // in the merged base.
  ConfigValue::Table table = Parse("base: &b {host: h, port: 1}\nmysql:\n  <<: *b\n  port: 2\n");
  EXPECT_EQ(table.at("mysql").table().at("host").text(), "h");
  EXPECT_EQ(table.at("mysql").table().at("port").integer(), 2);
}

TEST(ParseConfigYaml, EmptyDocumentsGiveAnEmptyTable) {
  // A document that is just a null counts as empty, whereas a lone text at the top level is
  // refused as no mapping.
  for (std::string_view yaml : {"", "\n\n", "# only a comment\n", "---\n", "~\n"}) {
    Result<ConfigValue::Table> table = ParseConfigYaml(yaml);
    ASSERT_TRUE(table.ok()) << yaml;
    EXPECT_TRUE(table->empty()) << yaml;
  }
}

TEST(ParseConfigYaml, MalformedDocumentsAreErrorsWithPositionAndNoValue) {
  // Positions count from 1: in the first case the second host follows two spaces on the third
  // line, hence column 3. The input with an explicit length of 19 needs it, since a view made from
  // the literal alone would stop at its first NUL.
  const struct {
    std::string_view yaml, message;
  } cases[] = {
      {"mysql:\n  host: a\n  host: hunter2\n", "line 3, column 3: duplicate key"},
      {"a: 1\n\"a\": 2\n", "duplicate key"},
      {"a: [1, 2\n", "line 2, column 1: flow sequence without a closing bracket"},
      {"[section]\nkey=hunter2\n", "missing document start"},  // an ini file is no YAML
      {"a: *nowhere\n", "invalid alias"},
      {"a: 1\n---\nb: 2\n", "the file holds more than one YAML document"},
      {"- a\n- b\n", "the top level of the document is a list, not a mapping"},
      {"hunter2\n", "the top level of the document is a text, not a mapping"},
      {"? [1, 2]\n: x\n", "a mapping key must be a scalar"},
      {"port: !!int hunter2\n", "line 1, column 13: the value does not fit its tag !!int"},
      // Bytes that are not UTF-8; in a directive they used to send the reader into an endless loop.
      {"%\xff", "line 1, column 2: invalid UTF-8"},
      {"% !N\xff\x01", "line 1, column 5: invalid UTF-8"},
      {"a: hunter2\nb: \xed\xa0\x80\n", "line 2, column 4: invalid UTF-8"},  // a surrogate
      // Control characters are refused before the reader sees them.
      {std::string_view("mysql:\n  ? a:\t\0\0\0t", 19),
       "line 2, column 8: control character U+0000 is not allowed"},
      // libfyaml's clean-up crashed on the state this one leaves: a failed parser is not destroyed.
      {"my:\ny:\n  ? a:\t:\t", "line 3, column 7: cannot use tab for indentation"},
      {"a: \x1b[31mhunter2\n", "line 1, column 4: control character U+001B is not allowed"},
  };
  for (const auto& c : cases) {
    Result<ConfigValue::Table> table = ParseConfigYaml(c.yaml);
    ASSERT_FALSE(table.ok()) << c.yaml;
    // Only part of the message is matched, so some cases give the position and others just the
    // reason.
    EXPECT_NE(table.error().text.find(c.message), std::string::npos)
        << c.yaml << " -> " << table.error().text;
    // Several inputs carry hunter2 as a value, and no message may quote it.
    EXPECT_EQ(table.error().text.find("hunter2"), std::string::npos) << table.error().text;
  }
}

TEST(ParseConfigYaml, KeysDifferingInCaseAreNotDuplicates) {
  // Duplicates are judged before lower-casing, so these two keys pass and then fold into one, with
  // the later value kept. Quoting does not tell keys apart: a and "a" are refused above.
  ConfigValue::Table table = Parse("Host: a\nhost: b\n");
  EXPECT_EQ(table.at("host").text(), "b");
}

TEST(ParseConfigYaml, DeepNestingIsRefusedNotACrash) {
  // The brackets balance, so depth is the only ground for refusal. A reader that recursed for each
  // level without a limit could exhaust the stack.
  std::string yaml = "a: " + std::string(10000, '[') + std::string(10000, ']') + "\n";
  EXPECT_FALSE(ParseConfigYaml(yaml).ok());
}

}  // namespace

/*
 * Pins down how the configuration file is located and read: which candidate name wins, what is
 * passed over, where the search happens and how failures are worded. The tests put real entries in
 * a TempDir and give FindConfigFile either that directory or the data directory that
 * ConfigSearchDirectory derives from a base path. ReadConfigFile is handed a path directly.
 */
#include "models/config/config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/config/temp_dir.h"

namespace {

// The order comes from kConfigExtensions itself, so the test built on it checks that the search
// follows that list, not what the list holds.
std::vector<std::string> AllCandidates() {
  std::vector<std::string> names;
  for (std::string_view extension : kConfigExtensions) names.push_back("config." + std::string(extension));
  names.push_back("config");
  return names;
}

TEST(FindConfigFile, CandidatesAreTakenInTheirFixedOrder) {
  // With every candidate present, removing the winner each time must reveal the next one in order.
  TempDir dir;
  const std::vector<std::string> order = AllCandidates();
  for (const std::string& name : order) dir.Write(name, "a: 1\n");
  for (const std::string& expected : order) {
    Result<std::filesystem::path> found = FindConfigFile(dir.path());
    ASSERT_TRUE(found.ok()) << found.error().text;
    EXPECT_EQ(found->filename(), expected);
    std::filesystem::remove(*found);
  }
  EXPECT_FALSE(FindConfigFile(dir.path()).ok());
}

TEST(FindConfigFile, SkipsDirectoriesAndCandidatesWithoutStatus) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "config.json");                        // a directory
  std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "config.toml");  // status fails
  dir.Write("config.yaml", "a: 1\n");
  dir.Write("config", "a: 2\n");
  Result<std::filesystem::path> found = FindConfigFile(dir.path());
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->filename(), "config.yaml");
}

TEST(FindConfigFile, BareNameIsLastAndIniComesBeforeIt) {
  TempDir dir;
  dir.Write("config", "a: 1\n");
  EXPECT_EQ(FindConfigFile(dir.path())->filename(), "config");
  // The bare file is still there, so only precedence can change the answer.
  dir.Write("config.ini", "a: 1\n");
  EXPECT_EQ(FindConfigFile(dir.path())->filename(), "config.ini");
}

TEST(FindConfigFile, NotFoundNamesTheFileAndTheBracketedDirectory) {
  TempDir dir;  // no data directory at all
  const std::filesystem::path search = ConfigSearchDirectory(dir.path());
  Result<std::filesystem::path> found = FindConfigFile(search);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().text,
            "Config File \"config\" Not Found in \"[" + (dir.path() / "data").string() + "]\"");
}

TEST(ConfigSearchDirectory, IsAbsoluteAndClean) {
  EXPECT_EQ(ConfigSearchDirectory("/srv/app"), "/srv/app/data");
  EXPECT_EQ(ConfigSearchDirectory("/srv/app/"), "/srv/app/data");
  // The single dot is dropped and x is cancelled by the two dots after it, which leaves
  // /srv/app/data.
  EXPECT_EQ(ConfigSearchDirectory("/srv/./x/../app"), "/srv/app/data");
  EXPECT_EQ(ConfigSearchDirectory("/"), "/data");
  const std::filesystem::path relative = ConfigSearchDirectory("some/where");
  EXPECT_TRUE(relative.is_absolute());
  EXPECT_EQ(relative, std::filesystem::current_path() / "some/where/data");
}

TEST(ReadConfigFile, ReadsBytesAndNamesOperationPathAndReason) {
  TempDir dir;
  // The length is explicit because the literal holds a NUL: without it the string would end after
  // five bytes and the test could not show that reading goes on past the NUL.
  const std::filesystem::path file = dir.Write("config.yaml", std::string("a: 1\n\0b", 7));
  Result<std::string> bytes = ReadConfigFile(file);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, std::string("a: 1\n\0b", 7));

  Result<std::string> missing = ReadConfigFile(dir.path() / "gone.yaml");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text,
            "open " + (dir.path() / "gone.yaml").string() + ": No such file or directory");
}

TEST(ReadConfigFile, PipeInPlaceOfTheFileIsAnErrorNotAHang) {
  TempDir dir;
  const std::filesystem::path fifo = dir.path() / "config.yaml";
  // Nothing opens the write end, so a plain blocking open for reading would wait for ever here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(FindConfigFile(dir.path())->filename(), "config.yaml");  // exists and is no directory
  Result<std::string> bytes = ReadConfigFile(fifo);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error().text, "read " + fifo.string() + ": not a regular file");
}

}  // namespace

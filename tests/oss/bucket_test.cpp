// Bucket reads against the local stand-in, which checks Date and the signature as the service does.
#include "models/oss/bucket.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "models/config/config.h"
#include "tests/oss/standin_process.h"

namespace {

namespace fs = std::filesystem;

constexpr char kId[] = "test-id";
constexpr char kSecret[] = "test-secret-3f9a";
constexpr char kBucket[] = "tarnel-image2";

// Creates missing parent folders and replaces an existing file, which lets Configure run twice in
// one test.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  // The pattern starts 7, 138, 13 and repeats after 256 bytes, so bytes that are lost or shifted
  // within a body show up in a comparison.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return bytes;
}

class BucketTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() / ("oss-bucket-test-" + std::to_string(getpid())));
    WriteFile(*root_ / kBucket / "a" / "b c.png", "\x89PNG stored bytes");
    WriteFile(*root_ / kBucket / "big.bin", Bytes(200'000));
    fs::create_directories(*root_ / "locked-bucket");
    WriteFile(*root_ / "locked-bucket" / "x", "x");
    standin_ = new StandinProcess;
    Result<void> started =
        standin_->Start({"--root", root_->string(), "--id", kId, "--secret", kSecret, "--request-log",
                         (*root_ / "requests.log").string(), "--deny-bucket", "locked-bucket"});
    ASSERT_TRUE(started.ok()) << started.error().text;
  }
  static void TearDownTestSuite() {
    delete standin_;
    fs::remove_all(*root_);
    delete root_;
  }

  static std::string Endpoint() { return "127.0.0.1:" + std::to_string(standin_->port()); }
  static std::string RequestLog() { return ReadFile(*root_ / "requests.log"); }

  Bucket Open(std::string bucket = kBucket, std::string id = kId, std::string secret = kSecret) {
    Result<Bucket> opened =
        OpenBucket(io_, {Endpoint(), std::move(id), std::move(secret)}, std::move(bucket));
    EXPECT_TRUE(opened.ok()) << opened.error().text;
    return std::move(opened).value();
  }

  Result<ObjectBody> Read(Bucket& bucket, std::string key) {
    // Result has no value to begin with here, so the optional tells a finished read from one that
    // ran out of time.
    std::optional<Result<ObjectBody>> out;
    // The lambda is passed without being called, so co_spawn keeps its closure alive while the
    // coroutine runs. It captures by reference, and the bucket, key and result all live in or
    // above this frame while run_for drives the work.
    asio::co_spawn(
        io_, [&]() -> asio::awaitable<void> { out.emplace(co_await bucket.GetObject(key)); }, asio::detached);
    // An io_context that ran out of work stays stopped, and run_for would then return at once. The
    // restart is what lets one test read more than once.
    io_.restart();
    io_.run_for(std::chrono::seconds(30));
    // run_for returns when the coroutine is done or after 30 seconds; in the second case nothing
    // was stored.
    if (!out) return Error{"the read did not finish in time"};
    return std::move(*out);
  }

  asio::io_context io_;
  static fs::path* root_;
  static StandinProcess* standin_;
};

// The static members need a definition outside the class; they stay null until SetUpTestSuite
// fills them.
fs::path* BucketTest::root_ = nullptr;
StandinProcess* BucketTest::standin_ = nullptr;

TEST_F(BucketTest, ReadsAnObjectWithOneSignedPathStyleGet) {
  Bucket bucket = Open();
  Result<ObjectBody> object = Read(bucket, "a/b c.png");
  ASSERT_TRUE(object.ok()) << object.error().text;
  EXPECT_EQ(object->bytes, "\x89PNG stored bytes");
  EXPECT_FALSE(object->read_error.has_value());

  // The last request as the stand-in saw it.
  std::string log = RequestLog();
  // The log ends in a newline, which has to go before the search for the last one. With "a\nb\n"
  // the text becomes "a\nb", the newline is found at 1 and the request is "b". For a single line
  // rfind gives npos, and adding 1 wraps to 0, which selects the whole text.
  log.pop_back();
  const std::string request = log.substr(log.rfind('\n') + 1);
  // The slash inside the key is escaped as %2F and the space as %20, so only the slash after the
  // bucket separates path segments.
  EXPECT_NE(request.find("\"path\": \"/tarnel-image2/a%2Fb%20c.png\""), std::string::npos) << request;
  EXPECT_NE(request.find("\"Host\": \"" + Endpoint() + "\""), std::string::npos) << request;
  EXPECT_NE(request.find("\"User-Agent\": \"imageserver/"), std::string::npos) << request;
  EXPECT_NE(request.find("\"Authorization\": \"OSS test-id:"), std::string::npos) << request;
  EXPECT_NE(request.find(" GMT\""), std::string::npos) << request;
  EXPECT_EQ(request.find("Accept-Encoding"), std::string::npos) << request;
}

TEST_F(BucketTest, RefusalsReadAsServiceErrors) {
  struct Case {
    const char* what;
    std::string bucket, id, secret, key;
    // The request id differs between requests and sits in the middle of the message, so a case
    // gives only the text before and after it. An empty `ends` matches any ending.
    std::string starts, ends;
  };
  const std::string service = "oss: service returned error: StatusCode=";
  const Case cases[] = {
      {"missing object", kBucket, kId, kSecret, "missing.png",
       service + "404, ErrorCode=NoSuchKey, ErrorMessage=\"The specified key does not exist.\", RequestId=",
       ", Ec=0026-00000001"},
      {"wrong secret", kBucket, kId, "not-the-secret", "a/b c.png",
       service + "403, ErrorCode=SignatureDoesNotMatch, ErrorMessage=\"The request signature we calculated "
                 "does not "
                 "match the signature you provided. Check your key and signing method.\", RequestId=",
       ", Ec=0002-00000040"},
      {"unknown id", kBucket, "other-id", kSecret, "a/b c.png",
       service +
           "403, ErrorCode=InvalidAccessKeyId, ErrorMessage=\"The OSS Access Key Id you provided does not "
           "exist in our records.\", RequestId=",
       ", Ec=0002-00000902"},
      {"empty credentials", kBucket, "", "", "a/b c.png", service + "400, ErrorCode=InvalidArgument", ""},
      {"refused bucket", "locked-bucket", kId, kSecret, "x", service + "403, ErrorCode=AccessDenied", ""},
      {"missing bucket", "no-such-bucket", kId, kSecret, "x", service + "404, ErrorCode=NoSuchBucket", ""},
      {"error document in X-Oss-Err", kBucket, kId, kSecret, "_standin/err-header",
       service + "403, ErrorCode=AccessDenied, ErrorMessage=\"You are denied by bucket referer policy.\", "
                 "RequestId=",
       ", Ec=0003-00000201"},
      {"undecodable X-Oss-Err", kBucket, kId, kSecret, "_standin/err-header-undecodable",
       service + "403, ErrorCode=, ErrorMessage=\"\", RequestId=", ", Ec=0003-00000202"},
      {"empty error body", kBucket, kId, kSecret, "_standin/empty-error",
       service + "503, ErrorCode=, ErrorMessage=\"\", RequestId=", ", Ec=0007-00000001"},
      {"not modified", kBucket, kId, kSecret, "_standin/not-modified",
       "oss: service returned 304,304 Not Modified", "oss: service returned 304,304 Not Modified"},
      {"body that is no error document", kBucket, kId, kSecret, "_standin/bad-gateway",
       "oss: service returned invalid response body, status = 502 Bad Gateway, RequestId = ",
       ", ec = 0001-00000502"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Opening succeeds even with a wrong secret, an unknown id or a bucket that does not exist,
    // because the name and endpoint are well formed; the refusal arrives with the read.
    Bucket bucket = Open(c.bucket, c.id, c.secret);
    Result<ObjectBody> object = Read(bucket, c.key);
    ASSERT_FALSE(object.ok());
    const std::string& text = object.error().text;
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
    EXPECT_TRUE(text.ends_with(c.ends)) << text;
    EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
  }
}

TEST_F(BucketTest, StreamCutOffMidwayKeepsTheBytesSoFar) {
  Bucket bucket = Open();
  Result<ObjectBody> object = Read(bucket, "_standin/cut-off/big.bin");
  // A body that breaks off is still a successful result: the bytes received are kept and
  // read_error says that the stream failed. Callers have to check both. Here 100,000 of the
  // 200,000 bytes arrive.
  ASSERT_TRUE(object.ok()) << object.error().text;
  ASSERT_TRUE(object->read_error.has_value());
  EXPECT_EQ(object->bytes, Bytes(200'000).substr(0, 100'000));
}

TEST_F(BucketTest, EmptyKeyFailsWithoutARequest) {
  Bucket bucket = Open();
  // An unchanged log shows that the empty key was refused before anything was sent.
  const std::string before = RequestLog();
  Result<ObjectBody> object = Read(bucket, "");
  ASSERT_FALSE(object.ok());
  EXPECT_EQ(object.error().text, "object name is empty");
  EXPECT_EQ(RequestLog(), before);
}

TEST_F(BucketTest, UnreachableEndpointGivesTheTransportError) {
  // A port that was free a moment ago: the connection is refused.
  Result<Bucket> opened = OpenBucket(io_, {"127.0.0.1:1", kId, kSecret}, kBucket);
  // OpenBucket does not connect, so an endpoint where nothing listens is noticed only at the first
  // read.
  ASSERT_TRUE(opened.ok());
  Result<ObjectBody> object = Read(*opened, "a/b c.png");
  ASSERT_FALSE(object.ok());
  EXPECT_FALSE(object.error().text.empty());
  EXPECT_EQ(object.error().text.find(kSecret), std::string::npos) << object.error().text;
}

// Both failures come back as a Result for the caller to handle; GetBucket ends the process for the
// same two kinds of input.
TEST_F(BucketTest, OpenBucketReportsEndpointAndNameFailures) {
  Result<Bucket> spaced = OpenBucket(io_, {"http://a b", kId, kSecret}, kBucket);
  ASSERT_FALSE(spaced.ok());
  EXPECT_EQ(spaced.error().text, R"(parse "http://a b": invalid character " " in host name)");
  Result<Bucket> named = OpenBucket(io_, {Endpoint(), kId, kSecret}, "Tarnel");
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().text, "bucket name Tarnel can only include lowercase letters, numbers, and -");
}

// GetBucket through the configuration store, loaded from a settings file in a temporary working folder.
class GetBucketTest : public BucketTest {
 protected:
  // Each test writes to a folder carrying its own name, and a second call in the same test
  // overwrites the file and loads it again. GetBucket takes no settings as arguments, so this has
  // to run before it.
  void Configure(const std::string& yaml) {
    dir_ = *root_ / ("work-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    WriteFile(dir_ / "data" / "config.yaml", yaml);
    Result<void> loaded = LoadConfigFrom(dir_);
    // A fatal assertion leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
  }
  fs::path dir_;
};

TEST_F(GetBucketTest, ReadsTheSettingsOfTheStore) {
  Configure("oss:\n  endpoint: " + Endpoint() + "\n  accessID: " + kId + "\n  accessKey: " + kSecret + "\n");
  Bucket bucket = GetBucket(io_, kBucket);
  Result<ObjectBody> object = Read(bucket, "a/b c.png");
  ASSERT_TRUE(object.ok()) << object.error().text;
  EXPECT_EQ(object->bytes, "\x89PNG stored bytes");
}

// GetBucket returns a plain Bucket with no room for an error, so a setting that is missing, or is
// a list where a scalar is needed, is reported by the read. The message has to contain the name of
// the setting, such as oss.accessKey.
TEST_F(GetBucketTest, AnAbsentOrNonScalarSettingFailsEveryReadButNotTheProcess) {
  const std::pair<std::string, std::string> cases[] = {
      {"oss:\n  endpoint: " + Endpoint() + "\n  accessID: " + kId + "\n", "oss.accessKey"},
      {"oss:\n  endpoint: [a, b]\n  accessID: x\n  accessKey: y\n", "oss.endpoint"},
  };
  for (const auto& [yaml, key] : cases) {
    SCOPED_TRACE(yaml);
    Configure(yaml);
    Bucket bucket = GetBucket(io_, kBucket);
    Result<ObjectBody> object = Read(bucket, "a/b c.png");
    ASSERT_FALSE(object.ok());
    EXPECT_NE(object.error().text.find(key), std::string::npos) << object.error().text;
  }
}

// Runs `statement` with standard error silenced and standard output sent where the death test reads, so that
// the expected text can only have come through standard output.
#define EXPECT_STDOUT_EXIT_255(statement, text) \
  EXPECT_EXIT(                                  \
      {                                         \
        int captured = dup(STDERR_FILENO);      \
        int null = open("/dev/null", O_WRONLY); \
        dup2(null, STDERR_FILENO);              \
        dup2(captured, STDOUT_FILENO);          \
        statement;                              \
      },                                        \
      testing::ExitedWithCode(255), text)

TEST_F(GetBucketTest, AnEndpointThatDoesNotParseEndsTheProcess) {
  Configure("oss:\n  endpoint: \"http://a b\"\n  accessID: x\n  accessKey: y\n");
  // The statement runs in a child process, so the exit does not end the test run. The anchors in
  // the pattern require this line to be the whole output.
  EXPECT_STDOUT_EXIT_255(GetBucket(io_, kBucket),
                         "^Error: parse \"http://a b\": invalid character \" \" in host name\n$");
}

TEST_F(GetBucketTest, ABucketNameThatBreaksARuleEndsTheProcess) {
  Configure("oss:\n  endpoint: " + Endpoint() + "\n  accessID: x\n  accessKey: y\n");
  // The endpoint is valid here, which lets the check reach the name: "ab" has 2 characters and the
  // minimum is 3. The brackets are escaped because the expected text is a regular expression.
  EXPECT_STDOUT_EXIT_255(GetBucket(io_, "ab"),
                         "^Error: bucket name ab len is between \\[3-63\\],now is 2\n$");
}

TEST(HandleErrorDeathTest, WritesOneLineToStandardOutputAndExitsWith255) {
  EXPECT_STDOUT_EXIT_255(HandleError(Error{"storage client failed"}), "^Error: storage client failed\n$");
}

}  // namespace

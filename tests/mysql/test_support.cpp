/*
 * Builds the pieces a database test puts together: connection parameters from the environment, a
 * blocking SQL client, a pool of threads running one io_context, and a MariaDB server driven
 * through a shell script. A test starts the server, prepares rows with the client using the
 * server's parameters, then runs coroutines on the thread pool and waits for their futures. The
 * server keeps its state in one temporary directory, so data survives a stop and a second start.
 * Start must succeed before a client can connect.
 */
#include "tests/mysql/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

std::optional<MysqlParams> TestServerParams() {
  const char* host = std::getenv("TEST_MYSQL_HOST");
  if (host == nullptr || *host == '\0') return std::nullopt;
  const auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v != nullptr ? v : "");
  };
  MysqlParams p;
  p.host = host;
  p.port = std::atoi(env("TEST_MYSQL_PORT").c_str());
  p.user = env("TEST_MYSQL_USER");
  p.password = env("TEST_MYSQL_PASSWORD");
  p.database = env("TEST_MYSQL_DATABASE");
  return p;
}

int64_t UniqueId() {
  // The process id picks a block of 1000 ids: process 1234 starts from 9000001234000 and hands out
  // 9000001234001 first. Staying within 1000 ids per process keeps neighbouring process ids from
  // overlapping.
  static int64_t next = 9'000'000'000'000 + int64_t{getpid()} * 1000;
  return ++next;
}

AdminClient::AdminClient(const MysqlParams& params, const std::string& socket) : mysql_(mysql_init(nullptr)) {
  mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  unsigned timeout = 20;
  mysql_options(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_options(mysql_, MYSQL_OPT_READ_TIMEOUT, &timeout);
  MYSQL* done;
  if (socket.empty()) {
    // Without this option the client library would take a host of "localhost" to mean the Unix
    // socket and ignore the port.
    unsigned tcp = MYSQL_PROTOCOL_TCP;
    mysql_options(mysql_, MYSQL_OPT_PROTOCOL, &tcp);
    done = mysql_real_connect(mysql_, params.host.c_str(), params.user.c_str(), params.password.c_str(),
                              params.database.c_str(), static_cast<unsigned>(params.port), nullptr, 0);
  } else {
    done = mysql_real_connect(mysql_, "localhost", "root", "", nullptr, 0, socket.c_str(), 0);
  }
  // After a failed connect the handle is still allocated, so its message can be read here and the
  // destructor still has to close it.
  ok_ = done != nullptr;
  if (!ok_) error_ = mysql_error(mysql_);
}

AdminClient::~AdminClient() { mysql_close(mysql_); }

bool AdminClient::Exec(const std::string& sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    error_ = mysql_error(mysql_);
    return false;
  }
  // A result set has to be fetched and freed before the connection accepts another statement;
  // statements without rows give null here.
  if (MYSQL_RES* res = mysql_store_result(mysql_)) mysql_free_result(res);
  return true;
}

std::optional<std::string> AdminClient::QueryOne(const std::string& sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return std::nullopt;
  MYSQL_RES* res = mysql_store_result(mysql_);
  if (res == nullptr) return std::nullopt;
  std::optional<std::string> out;
  // No row and an SQL NULL both come back as nullopt. The explicit length keeps values with
  // embedded zero bytes whole.
  if (MYSQL_ROW row = mysql_fetch_row(res); row != nullptr && row[0] != nullptr) {
    out.emplace(row[0], mysql_fetch_lengths(res)[0]);
  }
  mysql_free_result(res);
  return out;
}

void AdminClient::Insert(const std::string& table, const std::string& column, int64_t id,
                         const std::optional<std::string>& value) {
  std::string literal = "NULL";
  if (value) {
    // Escaping can at worst double the bytes and adds a terminator. For a'b the buffer is 7 bytes,
    // and the resize cuts it to the 4 written.
    std::string escaped(value->size() * 2 + 1, '\0');
    escaped.resize(mysql_real_escape_string(mysql_, escaped.data(), value->data(), value->size()));
    literal = "'" + escaped + "'";
  }
  Exec("INSERT INTO " + table + " (id, " + column + ") VALUES (" + std::to_string(id) + ", " + literal + ")");
}

IoThreads::IoThreads(unsigned threads) : guard_(io_.get_executor()) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

IoThreads::~IoThreads() {
  // While the guard exists, run() does not return even when idle, so joining before this reset
  // would wait forever.
  guard_.reset();
  for (std::thread& t : threads_) t.join();
}

void IoThreads::Hung() {
  std::fprintf(stderr, "a database call did not finish within its time limit\n");
  // Leaves without running destructors, since joining the threads could block on the very call
  // that hangs.
  std::_Exit(3);
}

namespace {

// A port that binds now, below the ephemeral range, so that the outgoing connections of other tests running
// in parallel cannot take it between our check and the server's bind (or while the server is stopped).
int FreePort() {
  std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> pick(20000, 31999);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int port = pick(random);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (free) return port;
  }
  return 0;
}

}  // namespace

PrivateServer::PrivateServer() {
  char pattern[] = "/tmp/mysql-lookup-test.XXXXXX";
  // If no directory can be made, dir_ stays empty; Start then refuses and Stop has nothing to do.
  if (char* made = mkdtemp(pattern)) dir_ = made;
  socket_ = dir_ + "/sock";
  port_ = FreePort();
}

PrivateServer::~PrivateServer() {
  Stop();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

bool PrivateServer::Script(const std::string& args) {
  // A temporary directory of its own: a starting server deletes every "#sql*" file in its tmpdir, which
  // breaks another server that is being set up at the same moment in a shared /tmp.
  const std::string command = "mkdir -p " + dir_ + "/tmp && TMPDIR=" + dir_ + "/tmp " + MARIADB_SCRIPT + " " +
                              args + " >>" + dir_ + "/script.log 2>&1";
  return std::system(command.c_str()) == 0;
}

bool PrivateServer::Start() {
  if (dir_.empty() || port_ == 0) return false;
  if (!Script("start " + dir_ + " " + std::to_string(port_))) return false;
  // A restart skips this step, while a failed schema run leaves the flag false so that the next
  // Start tries again.
  if (!has_schema_) has_schema_ = Script("schema " + dir_ + " imgtest imgtest imgtest-secret");
  return has_schema_;
}

bool PrivateServer::Stop() { return dir_.empty() || Script("stop " + dir_); }

std::string PrivateServer::Diagnostics() const {
  std::string out;
  for (const char* name : {"/script.log", "/err.log", "/install.log"}) {
    std::ifstream in(dir_ + name);
    out += std::string("--- ") + name + "\n" + std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

MysqlParams PrivateServer::params() const {
  return MysqlParams{"imgtest", "imgtest-secret", "127.0.0.1", port_, "imgtest"};
}

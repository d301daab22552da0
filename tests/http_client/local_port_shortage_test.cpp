// Downloads when this machine has no local port to give for a moment or for good: each test runs in a
// network namespace of its own (its own process under ctest), whose ephemeral port range is narrowed to four
// ports once the origin listens. Needs root (CAP_SYS_ADMIN); skipped without it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/http_client/http_client.h"
#include "tests/http_client/client_test_support.h"
#include "tests/http_client/origin_process.h"

using namespace std::chrono_literals;

namespace {

constexpr int kPorts = 4;

// A namespace of this process's own with loopback up; false where that is not allowed.
bool OwnNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq lo{};
  std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &lo) == 0 && ((lo.ifr_flags |= IFF_UP), true) &&
                  ioctl(s, SIOCSIFFLAGS, &lo) == 0;
  if (s >= 0) close(s);
  return up;
}

bool NarrowPortRange() {
  std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range << 40000 << ' ' << 40000 + kPorts - 1;
  range.close();
  return range.good();
}

// A plain connection to the origin: its descriptor, or -1 with errno.
int ConnectTo(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return s;
  const int error = errno;
  close(s);
  errno = error;
  return -1;
}

Result<HttpResponse> Get(asio::io_context& io, HttpClient& client, const std::string& url) {
  auto future = asio::co_spawn(io, Optional(client.Get(HttpRequest{url, {}})), asio::use_future);
  io.restart();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (future.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
    io.run_one_for(50ms);
  }
  if (future.wait_for(0s) != std::future_status::ready) throw std::runtime_error("timed out");
  return *future.get();
}

class LocalPortShortageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OwnNetwork()) GTEST_SKIP() << "no network namespace of our own (needs root)";
    origin_ = std::make_unique<OriginProcess>();  // listens before the range narrows, outside it
    origin_->Put("text.txt", std::string(10'000, 'a'));
    ASSERT_TRUE(NarrowPortRange());
  }

  asio::io_context io_;
  std::unique_ptr<OriginProcess> origin_;
};

// Every port just closed by this side and so in TIME-WAIT: loopback takes such a port again only once its
// last segment is a second old (the clock's whole second turned), so for up to a second no connection can be
// made, though nothing is missing for good. The download waits that long and is served.
TEST_F(LocalPortShortageTest, PortsInTimeWaitComeBackAndTheDownloadIsServed) {
  HttpClient client(io_, HttpClientOptions{.reuse_connections = false});  // this side closes first
  const std::string url = origin_->Url("/text.txt");
  // All four just after a whole second of the monotonic clock (the kernel's), so that the wait lasts most of
  // one; on a machine too busy for that, again once those ports came back.
  bool in_one_second = false;
  for (int attempt = 0; attempt < 3 && !in_one_second; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(1100ms);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - start.tv_nsec) + 10ms);
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < kPorts; ++i) {
      Result<HttpResponse> taken = Get(io_, client, url);
      ASSERT_TRUE(taken.ok()) << taken.error().text;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    in_one_second = now.tv_sec == start.tv_sec && now.tv_nsec < 600'000'000;
  }
  ASSERT_TRUE(in_one_second) << "the first downloads never fitted in the first 0.6 s of a second";
  ASSERT_EQ(ConnectTo(origin_->port()), -1) << "a port was free: no shortage made";
  ASSERT_EQ(errno, EADDRNOTAVAIL) << std::strerror(errno);

  Result<HttpResponse> response = Get(io_, client, url);
  ASSERT_TRUE(response.ok()) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body.size(), 10'000u);
}

// Every port held by a live connection: the download fails with the system's reason named.
TEST_F(LocalPortShortageTest, PortsHeldForGoodFailTheDownloadWithTheCauseNamed) {
  std::vector<int> held;
  for (int fd; (fd = ConnectTo(origin_->port())) >= 0;) held.push_back(fd);
  ASSERT_EQ(errno, EADDRNOTAVAIL) << std::strerror(errno);
  ASSERT_EQ(held.size(), static_cast<size_t>(kPorts));

  HttpClient client(io_, HttpClientOptions{});
  const std::string url = origin_->Url("/text.txt");
  Result<HttpResponse> response = Get(io_, client, url);
  ASSERT_FALSE(response.ok());
  EXPECT_TRUE(response.error().text.starts_with("Get \"" + url + "\": ")) << response.error().text;
  EXPECT_NE(response.error().text.find("(connect: Cannot assign requested address)"), std::string::npos)
      << response.error().text;

  // A port comes free (reset, so that it leaves no TIME-WAIT behind): the next download is served.
  const linger reset{.l_onoff = 1, .l_linger = 0};
  setsockopt(held.back(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(held.back());
  held.pop_back();
  Result<HttpResponse> after = Get(io_, client, url);
  ASSERT_TRUE(after.ok()) << after.error().text;
  EXPECT_EQ(after->status, 200);
  for (int fd : held) close(fd);
}

}  // namespace

// A blocking test client on a real socket: sends raw bytes and reads HTTP/1.x answers, every read bounded
// by a receive timeout.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// One parsed answer. The map holds a single value for a name, so when a field is repeated the last
// one read wins.
struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The lookup is exact, so the name must be given in lower case. A missing field and an empty one
  // both give ""; Has tells them apart.
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool Has(const std::string& name) const { return headers.count(name) > 0; }
};

class RawClient {
 public:
  // A failed connect does not throw; it only leaves connected() false. The address must be a
  // numeric IPv4 one, since inet_pton resolves no names.
  explicit RawClient(unsigned short port, const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  // The port the system picked for this end of the connection, which the server sees as its peer's
  // port. The panic test uses it to find its own log entry.
  unsigned short local_port() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  }

  // send may accept only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL turns
  // writing to a closed connection into a false result; without it SIGPIPE would end the test
  // process.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // One answer; `head` for the answer to a HEAD request (no body follows its headers).
  std::optional<RawResponse> Read(bool head = false) {
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    RawResponse response;
    // A view into pending_, so the buffer must not change until the headers have been copied out.
    std::string_view text(pending_.data(), end);
    size_t line_end = text.find("\r\n");
    std::string_view status_line = text.substr(0, line_end);
    if (!status_line.starts_with("HTTP/1.1 ")) return std::nullopt;
    // "HTTP/1.1 " is nine characters long, so the code is the three from index 9: "HTTP/1.1 404
    // Not Found" gives 404.
    response.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
    // The text stops before the blank line, so the last header has no CRLF after it; line_end
    // becomes npos there and ends the loop.
    while (line_end != std::string_view::npos) {
      size_t start = line_end + 2;
      line_end = text.find("\r\n", start);
      std::string_view line =
          text.substr(start, line_end == std::string_view::npos ? text.npos : line_end - start);
      size_t colon = line.find(':');
      std::string name(line.substr(0, colon));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      response.headers[name] = std::string(value);
    }
    pending_.erase(0, end + 4);
    // These answers may state a Content-Length yet send no body, and waiting for one would swallow
    // the next answer or time out.
    const bool bodiless =
        head || response.status / 100 == 1 || response.status == 204 || response.status == 304;
    if (!bodiless) {
      const size_t length =
          std::stoul(response.Header("content-length").empty() ? "0" : response.Header("content-length"));
      while (pending_.size() < length) {
        if (!Fill()) return std::nullopt;
      }
      response.body = pending_.substr(0, length);
      pending_.erase(0, length);
    }
    return response;
  }

  // One receive of what has come, kept for Read(); 0 when the server closed (or the timeout).
  size_t Receive() {
    const size_t before = pending_.size();
    return Fill() ? pending_.size() - before : 0;
  }

  // Everything until the server closes (or the timeout); true when the server did close.
  bool ReadToEnd(std::string& rest) {
    while (Fill()) {
    }
    // Includes bytes an earlier Read left in the buffer, so an unexpected extra answer shows up
    // here.
    rest = std::move(pending_);
    pending_.clear();
    return eof_;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second Close harmless, as when the destructor runs after an explicit call.
    fd_ = -1;
  }

 private:
  bool Fill() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // A timeout also lands here, with n at -1 and another errno, and leaves eof_ false; that is
    // how ReadToEnd tells silence from a close.
    if (n <= 0) {
      // A reset after the server closed counts as closed too.
      eof_ = n == 0 || errno == ECONNRESET;
      return false;
    }
    pending_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool eof_ = false;
  std::string pending_;
};

/*
 * Opens the listening socket and turns each accepted connection into a detached coroutine. Open()
 * must succeed before Serve() is started, and Serve() loops until the acceptor is closed or fails
 * for good. The connections share one context through a shared_ptr, so prefix, handler, limits and
 * drain state live on until the last of them ends, even after the server object is gone.
 */
#include "platform/http_server/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/core/log.h"
#include "platform/http_server/accept_backoff.h"
#include "platform/http_server/connection.h"
#include "platform/http_server/listener_faults.h"

using asio::ip::tcp;

// Sorts an errno from accept: shortages of descriptors or memory, and errors of the one connection
// being accepted, leave the listening socket usable. An errno not listed, such as EBADF, ends
// Serve().
bool IsTemporaryAcceptError(int error_number) {
  switch (error_number) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EAGAIN:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case ETIMEDOUT:
    case ECONNRESET:
      return true;
    default:
      return false;
  }
}

namespace {

// "127.0.0.1:5000", "[::1]:5000"; IPv4 clients of a dual-stack socket show as IPv4.
std::string AddressText(const tcp::endpoint& endpoint) {
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  const std::string port = std::to_string(endpoint.port());
  return address.is_v6() ? "[" + address.to_string() + "]:" + port : address.to_string() + ":" + port;
}

void SetConnectionOptions(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  // The kernel takes both values as an int of seconds: the idle time before the first probe, and
  // the gap between probes.
  const int period = static_cast<int>(kTcpKeepAlivePeriod.count());
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, std::string prefix, RequestHandler handler,
                       HttpServerLimits limits)
    : io_(io),
      acceptor_(io),
      context_(std::make_shared<const ConnectionContext>(
          ConnectionContext{std::move(prefix), std::move(handler), limits})) {}

HttpServer::~HttpServer() = default;

Result<void> HttpServer::Open(const tcp::endpoint& endpoint) {
  boost::system::error_code error;
  // Built aside and moved into acceptor_ only once it listens, so a failed attempt leaves
  // acceptor_ as it was and closes its own socket.
  tcp::acceptor acceptor(io_);
  acceptor.open(endpoint.protocol(), error);
  if (!error) {
    // These options count only when set before bind.
    boost::system::error_code ignored;
    acceptor.set_option(asio::socket_base::reuse_address(true), ignored);
    // A [::] listener also takes IPv4 clients.
    if (endpoint.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ignored);
    acceptor.bind(endpoint, error);
  }
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    return Error{"listen tcp " + AddressText(endpoint) + ": " + error.message(), error.value()};
  }
  acceptor_ = std::move(acceptor);
  return {};
}

// Any failure of the IPv6 attempt leads to the IPv4 one, a port in use included; the caller then
// sees the second error only.
Result<void> HttpServer::Open(unsigned short port) {
  Result<void> dual_stack = Open(tcp::endpoint(tcp::v6(), port));
  if (dual_stack) return dual_stack;
  return Open(tcp::endpoint(tcp::v4(), port));
}

// Gives 0 when nothing is open; after Open(0) it gives the port the system chose.
unsigned short HttpServer::port() const {
  boost::system::error_code error;
  const tcp::endpoint local = acceptor_.local_endpoint(error);
  return error ? 0 : local.port();
}

void HttpServer::StopAccepting() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

// No lock guards the list, which Serve() reads on each pass: call this before Serve() starts or on
// its executor. The pointers are not owned.
void HttpServer::SpreadConnections(std::vector<asio::io_context*> contexts) {
  connection_contexts_ = std::move(contexts);
}

// The context is const, but the state its pointer leads to is not.
DrainState& HttpServer::drain() const { return *context_->drain; }

asio::awaitable<Result<void>> HttpServer::Serve() {
  boost::system::error_code unknown;
  const std::string listening = AddressText(acceptor_.local_endpoint(unknown));
  AcceptBackoff backoff;
  asio::steady_timer pause(io_);
  for (;;) {
    // Each connection gets a strand of its own, or an io_context that one thread runs: its coroutine,
    // socket and timers are used there only.
    tcp::socket socket =
        connection_contexts_.empty()
            ? tcp::socket(asio::make_strand(io_))
            : tcp::socket(
                  connection_contexts_[next_context_++ % connection_contexts_.size()]->get_executor());
    auto [error] = co_await acceptor_.async_accept(socket, asio::as_tuple(asio::use_awaitable));
    if (error) {
      // Must come before the sorting below: closing aborts the pending accept with an error that
      // is not in the temporary list and would otherwise be returned as a failure.
      if (!acceptor_.is_open()) co_return Result<void>{};  // StopAccepting()
      if (error.category() != boost::system::system_category() || !IsTemporaryAcceptError(error.value())) {
        co_return Error{"accept tcp " + listening + ": " + error.message(), error.value()};
      }
      // Without a pause a lasting shortage such as EMFILE would make this loop spin. Closing the
      // acceptor does not cut the pause short; the next accept fails and ends the loop.
      const auto delay = backoff.Next();
      std::string message = "http: Accept error: " + error.message() + "; retrying in ";
      logging::AppendItem(message, delay);
      Log{message};
      ReportListenerFault(ListenerFault::kAcceptRetry);
      pause.expires_after(delay);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    backoff.Reset();

    boost::system::error_code ignored;
    const tcp::endpoint remote = socket.remote_endpoint(ignored);
    if (ignored) continue;  // gone already
    SetConnectionOptions(socket);
    auto executor = socket.get_executor();
    asio::co_spawn(executor, ServeConnection(std::move(socket), AddressText(remote), context_),
                   asio::detached);
  }
}

/*
 * Runs a small HTTP server on one thread of its own and answers the operators' paths there. Start
 * binds on the caller's thread, queues the accept loop and only then starts the thread; from then
 * on Answer runs on that thread, as do the callbacks it calls. The destructor stops the loop and
 * joins. ParseListenAddress stands apart and turns the configured text into an endpoint for Start.
 */
#include "platform/metrics/operator_listener.h"

#include <charconv>
#include <string>

#include "platform/metrics/exposition_text.h"

// Members are built in the order the class declares them: options_ before readiness_, which takes
// its check from there, and io_ before both of its users. The handler keeps `this`, so the object
// must not move.
OperatorListener::OperatorListener(OperatorOptions options)
    : options_(std::move(options)),
      readiness_(io_.get_executor(), options_.check_ready, kReadinessMaxAge),
      server_(io_, "/", [this](const ServerRequest& request, ServerResponse& response) {
        return Answer(request, response);
      }) {}

OperatorListener::~OperatorListener() {
  // stop() makes run() return without waiting for open connections. The join must finish before
  // the members the thread uses are destroyed; there is nothing to join if Start failed or was
  // never called.
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

Result<void> OperatorListener::Start(const asio::ip::tcp::endpoint& endpoint) {
  // A failed bind is returned before any thread exists.
  if (Result<void> opened = server_.Open(endpoint); !opened) return opened;
  // Only queued here; it gives run() work, without which run() would return at once.
  asio::co_spawn(io_, server_.Serve(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
  return {};
}

asio::awaitable<void> OperatorListener::Answer(const ServerRequest& request, ServerResponse& response) {
  response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  if (request.path == "/metrics") {
    response.SetHeader("Content-Type", metrics::kExpositionContentType);
    if (options_.exposition) response.body = options_.exposition();
  } else if (request.path == "/healthz") {
    response.body = "ok\n";
  } else if (request.path == "/readyz") {
    // Draining is asked first, so a stopping process answers 503 without waiting for a check.
    if (options_.draining && options_.draining()) {
      response.status = 503;
      response.body = "draining\n";
      co_return;
    }
    // With no check configured, this default success stands.
    Result<void> ready;
    if (options_.check_ready) ready = co_await readiness_.Current();
    if (ready) {
      response.body = "ready\n";
    } else {
      response.status = 503;
      response.body = "not ready: " + ready.error().text + "\n";
    }
  } else {
    response.status = 404;
    response.SetHeader("X-Content-Type-Options", "nosniff");
    response.body = "404 page not found\n";
  }
}

Result<asio::ip::tcp::endpoint> ParseListenAddress(std::string_view text) {
  // The last colon is the separator, since an IPv6 host has its own: "[::1]:9464" splits into
  // "[::1]" and "9464".
  const size_t colon = text.rfind(':');
  const Error invalid{"metrics.listen \"" + std::string(text) + "\" is not host:port"};
  if (colon == std::string_view::npos) return invalid;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  unsigned port = 0;
  auto [end, parsed] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The end test refuses trailing text: "94x" parses as 94 but stops before the "x".
  if (parsed != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
    return invalid;
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return asio::ip::tcp::endpoint(asio::ip::tcp::v6(), static_cast<unsigned short>(port));
  boost::system::error_code error;
  const asio::ip::address address = asio::ip::make_address(std::string(host), error);
  if (!error) return asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port));
  // The host is not a literal address, so it is looked up as a name; this blocks the calling
  // thread.
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  auto found = resolver.resolve(std::string(host), std::string(port_text), error);
  if (error || found.empty()) {
    return Error{"metrics.listen: cannot resolve \"" + std::string(host) + "\": " + error.message()};
  }
  return found.begin()->endpoint();
}

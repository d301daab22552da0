// The client's event loop: one libcurl multi handle per loop (io_context) driven by asio through the
// multi-socket interface. libcurl handles are not thread-safe, so a multi handle, its easy handles and its
// socket watches live on one strand; Get() hands its transfer over to that strand and is resumed on its own
// executor.
#include "platform/http_client/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/any_completion_handler.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/http_client/address_guard.h"
#include "platform/http_client/proxy_environment.h"
#include "platform/http_client/transfer.h"

namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct HttpClient::Impl : std::enable_shared_from_this<HttpClient::Impl> {
  using Strand = asio::strand<asio::io_context::executor_type>;
  using Handler = asio::any_completion_handler<void(Result<HttpResponse>)>;

  // A socket libcurl wants watched. Connection sockets are opened and closed through our callbacks, so
  // asio owns them; any other descriptor libcurl reports (the resolver's wake-up pipe) is watched through
  // a duplicate of our own, so that libcurl closing its number can never confuse the reactor.
  struct Watch {
    Watch(Strand& strand, curl_socket_t curl_fd, int own_fd, bool owned)
        : descriptor(strand, own_fd), fd(curl_fd), owned(owned) {}
    asio::posix::stream_descriptor descriptor;
    curl_socket_t fd;  // the number libcurl knows it by
    bool owned;
    int wanted = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
    bool reading = false;
    bool writing = false;
    bool closed = false;
    uint64_t connecting_for = 0;  // the transfer whose connect is pending on this socket, or 0
  };

  // A transfer in flight and the coroutine waiting for it.
  struct Active {
    explicit Active(Strand& strand) : handshake_timer(strand), retry_timer(strand) {}
    uint64_t id = 0;
    Impl* client = nullptr;
    std::unique_ptr<Transfer> transfer;
    // Boost 1.81's any_completion_handler recurses forever on move assignment: only ever construct it.
    std::optional<Handler> handler;
    asio::any_io_executor work;  // keeps the waiting coroutine's executor busy
    asio::steady_timer handshake_timer;
    uint64_t handshake_generation = 0;
    asio::steady_timer retry_timer;  // the wait before connecting again after a local shortage
    int retries = 0;
    CancelSignal::Hook cancel_hook;  // unhooked in Complete(), before the waiter resumes
  };

  Impl(asio::io_context& io, HttpClientOptions options)
      : io(io),
        load(TransferLoad::Of(io)),
        strand(asio::make_strand(io)),
        options(std::move(options)),
        proxy(ProxyEnvironment::FromProcess()),
        timer(strand) {
    InitCurlOnce();
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::OnSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::OnTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, this->options.max_idle_connections);
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  }

  ~Impl() {
    // Reached without Shutdown() only when the io_context stopped first: nothing runs concurrently now.
    for (auto& [id, active] : actives) curl_multi_remove_handle(multi, active->transfer->easy());
    actives.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  template <class CompletionHandler>
  void Start(std::unique_ptr<Transfer> transfer, CompletionHandler&& handler) {
    load.transfers.fetch_add(1, std::memory_order_relaxed);
    auto active = std::make_unique<Active>(strand);
    active->id = next_id.fetch_add(1) + 1;
    active->client = this;
    active->transfer = std::move(transfer);
    active->work = asio::prefer(asio::get_associated_executor(handler, io.get_executor()),
                                asio::execution::outstanding_work.tracked);
    active->handler.emplace(std::forward<CompletionHandler>(handler));
    // The type-erased handler forwards the caller's cancellation to a slot of its own: listen there.
    auto slot = asio::get_associated_cancellation_slot(*active->handler);
    if (slot.is_connected()) {
      slot.assign([weak = weak_from_this(), id = active->id](asio::cancellation_type) {
        if (auto self = weak.lock()) asio::post(self->strand, [self, id] { self->Cancel(id); });
      });
    }
    asio::post(strand, [self = shared_from_this(), active = std::move(active)]() mutable {
      self->Add(std::move(active));
    });
  }

  void Add(std::unique_ptr<Active> active) {
    CURL* easy = active->transfer->easy();
    if (multi == nullptr) {
      Result<HttpResponse> result = active->transfer->FinishEarly("client closed");
      return Complete(std::move(active), std::move(result));
    }
    curl_easy_setopt(easy, CURLOPT_PRIVATE, active.get());
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, active.get());
    // Connections outlive their first transfer in the pool, so closing goes to the client, not to it.
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::OnCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::OnConnectionReady);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, active.get());
    if (CURLMcode added = curl_multi_add_handle(multi, easy); added != CURLM_OK) {
      Result<HttpResponse> result = active->transfer->FinishEarly(curl_multi_strerror(added));
      return Complete(std::move(active), std::move(result));
    }
    active->transfer->SetOnLarge(
        [load = &load] { load->large_bodies.fetch_add(1, std::memory_order_relaxed); });
    uint64_t id = active->id;
    active->transfer->SetResume([weak = weak_from_this(), id] {
      if (auto self = weak.lock()) asio::post(self->strand, [self, id] { self->Resume(id); });
    });
    CancelSignal* cancel = active->transfer->request().cancel;
    Active& added = *active;
    actives.emplace(id, std::move(active));
    LimitIdleConnections();
    // Hooked last: a signal that already fired posts its cancellation at once, and it finds the transfer.
    if (cancel != nullptr) {
      added.cancel_hook = cancel->OnCancel([weak = weak_from_this(), id] {
        if (auto self = weak.lock()) asio::post(self->strand, [self, id] { self->Cancel(id); });
      });
    }
  }

  // A body paused for room goes on (libcurl hands the same bytes over again, inside curl_easy_pause).
  void Resume(uint64_t id) {
    auto found = actives.find(id);
    if (found == actives.end() || multi == nullptr) return;
    const CURLcode code = curl_easy_pause(found->second->transfer->easy(), CURLPAUSE_CONT);
    if (code != CURLE_OK) {
      // The bytes handed over again failed the transfer (the body limit, a bad encoding). libcurl returns
      // that only from here: the transfer itself would stay in the multi handle, unpaused but with no
      // socket watched and no timer, never ending and holding its room in the budget.
      std::unique_ptr<Active> active = std::move(found->second);
      actives.erase(found);
      curl_multi_remove_handle(multi, active->transfer->easy());
      Result<HttpResponse> result = active->transfer->Finish(code);
      Complete(std::move(active), std::move(result));
    }
    CheckDone();
  }

  // libcurl's limit counts the pool's connections in use too: at the options' limit alone, a flood holding
  // more connections than that had every finished connection closed (the oldest idle one, the one just
  // finished), so that each download after it connected anew and left a local port in TIME-WAIT for a
  // minute, a range's worth under a flood beside small downloads. The limit follows the transfers in flight.
  void LimitIdleConnections() {
    if (multi == nullptr || options.max_idle_connections <= 0) return;
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS,
                      options.max_idle_connections + static_cast<long>(actives.size()));
  }

  // Hands the result to the waiting coroutine on its own executor, never inline on the strand.
  void Complete(std::unique_ptr<Active> active, Result<HttpResponse> result) {
    LimitIdleConnections();
    // Unhooked before the waiter resumes: the signal belongs to the request, which may end right after.
    active->cancel_hook.Reset();
    active->handshake_timer.cancel();
    active->retry_timer.cancel();
    load.transfers.fetch_sub(1, std::memory_order_relaxed);
    if (active->transfer->large()) load.large_bodies.fetch_sub(1, std::memory_order_relaxed);
    asio::any_io_executor work = std::move(active->work);
    asio::post(work, [handler = std::move(*active->handler), result = std::move(result)]() mutable {
      asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(std::move(result));
    });
  }

  // Ends a transfer before libcurl finished it.
  void Abandon(uint64_t id, std::string_view reason) {
    auto found = actives.find(id);
    if (found == actives.end()) return;
    std::unique_ptr<Active> active = std::move(found->second);
    actives.erase(found);
    curl_multi_remove_handle(multi, active->transfer->easy());
    Result<HttpResponse> result = active->transfer->FinishEarly(reason);
    Complete(std::move(active), std::move(result));
  }

  void Cancel(uint64_t id) { Abandon(id, "canceled"); }

  // Abandon from inside a libcurl callback, where the handle must not be removed yet.
  void AbandonSoon(CURL* easy, std::string reason) {
    Active* active = nullptr;
    if (easy != nullptr) curl_easy_getinfo(easy, CURLINFO_PRIVATE, &active);
    std::shared_ptr<Impl> self = weak_from_this().lock();
    if (active == nullptr || self == nullptr) return;
    asio::post(strand, [self, id = active->id, reason = std::move(reason)] { self->Abandon(id, reason); });
  }

  void Shutdown() {
    while (!actives.empty()) Abandon(actives.begin()->first, "client closed");
    if (multi != nullptr) curl_multi_cleanup(multi);  // closes the pooled connections through OnCloseSocket
    multi = nullptr;
    for (auto& [fd, watch] : watches) {
      watch->closed = true;
      boost::system::error_code ignored;
      watch->descriptor.close(ignored);
    }
    watches.clear();
    timer.cancel();
  }

  void CheckDone() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      CURLcode code = message->data.result;
      Active* done = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &done);
      curl_multi_remove_handle(multi, easy);
      auto found = actives.find(done->id);
      if (found->second->retries < kLocalShortageRetries && found->second->transfer->LocalShortage(code)) {
        RetryLater(*found->second);
        continue;
      }
      std::unique_ptr<Active> active = std::move(found->second);
      actives.erase(found);
      Result<HttpResponse> result = active->transfer->Finish(code);
      Complete(std::move(active), std::move(result));
    }
  }

  // A connection that failed at once for want of a descriptor, a local port or kernel memory: under a flood
  // such a shortage lasts moments, so the transfer starts again after 25, 50, ... 800 ms (1.6 s in all)
  // before it fails (with the errno named). Longer than a second, because a local port in TIME-WAIT is
  // taken again on loopback only once its last segment is a second old: with every port just closed, none
  // comes back sooner. The handle was removed; adding it again starts it from the beginning.
  static constexpr int kLocalShortageRetries = 6;
  void RetryLater(Active& active) {
    const auto wait = std::chrono::milliseconds(25 << active.retries);
    ++active.retries;
    active.retry_timer.expires_after(wait);
    active.retry_timer.async_wait([self = shared_from_this(), id = active.id](boost::system::error_code ec) {
      if (ec || self->multi == nullptr) return;
      auto found = self->actives.find(id);
      if (found == self->actives.end()) return;
      if (CURLMcode added = curl_multi_add_handle(self->multi, found->second->transfer->easy());
          added != CURLM_OK) {
        self->Abandon(id, curl_multi_strerror(added));
      }
    });
  }

  void Act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    CheckDone();
  }

  // ---- sockets ----

  void Arm(const std::shared_ptr<Watch>& watch) {
    std::shared_ptr<Impl> self = weak_from_this().lock();  // null while the destructor cleans up
    if (watch->closed || self == nullptr) return;
    if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
      watch->reading = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                   [self, watch](boost::system::error_code ec) {
                                     watch->reading = false;
                                     self->OnReady(watch, CURL_CSELECT_IN, ec);
                                   });
    }
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
      watch->writing = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                   [self, watch](boost::system::error_code ec) {
                                     watch->writing = false;
                                     self->OnReady(watch, CURL_CSELECT_OUT, ec);
                                   });
    }
  }

  void OnReady(const std::shared_ptr<Watch>& watch, int event, boost::system::error_code ec) {
    if (watch->closed || multi == nullptr) return;
    int wanted_bit = event == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    if (ec != asio::error::operation_aborted && (watch->wanted & wanted_bit)) {
      if (event == CURL_CSELECT_OUT && watch->connecting_for != 0) {
        StartHandshakeBound(watch->connecting_for);
        watch->connecting_for = 0;
      }
      Act(watch->fd, event | (ec ? CURL_CSELECT_ERR : 0));
    }
    Arm(watch);
  }

  static int OnSocket(CURL* easy, curl_socket_t fd, int what, void* self_pointer, void*) {
    auto* self = static_cast<Impl*>(self_pointer);
    auto found = self->watches.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (found == self->watches.end()) return 0;
      std::shared_ptr<Watch> watch = found->second;
      watch->wanted = 0;
      boost::system::error_code ignored;
      if (watch->owned) {
        watch->descriptor.cancel(ignored);  // stays open: it may go back to the pool
      } else {
        watch->closed = true;
        watch->descriptor.close(ignored);
        self->watches.erase(found);
      }
      return 0;
    }
    std::shared_ptr<Watch> watch;
    if (found != self->watches.end()) {
      watch = found->second;
    } else {
      int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      int failure = copy < 0 ? errno : ENOMEM;
      if (copy >= 0) {
        try {
          watch = std::make_shared<Watch>(self->strand, fd, copy, false);
        } catch (const std::exception&) {
          ::close(copy);
        }
      }
      if (watch == nullptr) {
        // Out of descriptors. Returning -1 would leave the multi handle dead, failing every transfer from
        // then on; end only the one that needed the watch.
        self->AbandonSoon(easy, std::string("cannot watch a socket: ") + std::strerror(failure));
        return 0;
      }
      self->watches.emplace(fd, watch);
    }
    watch->wanted = what;
    self->Arm(watch);
    return 0;
  }

  static curl_socket_t OnOpenSocket(void* active_pointer, curlsocktype purpose, curl_sockaddr* address) {
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    auto* active = static_cast<Active*>(active_pointer);
    Impl* self = active->client;
    if (const auto& guard = self->options.address_guard) {
      if (auto refusal = guard->Refusal(&address->addr, address->addrlen)) {
        active->transfer->Refuse(std::move(*refusal));
        return CURL_SOCKET_BAD;
      }
    }
    int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) {
      active->transfer->SocketFailed(errno);
      return CURL_SOCKET_BAD;
    }
    // A watch left under this number can only be a duplicate whose original libcurl closed unannounced.
    if (auto stale = self->watches.find(fd); stale != self->watches.end()) {
      stale->second->closed = true;
      boost::system::error_code ignored;
      stale->second->descriptor.close(ignored);
      self->watches.erase(stale);
    }
    try {
      auto watch = std::make_shared<Watch>(self->strand, fd, fd, true);
      watch->connecting_for = active->id;
      self->watches.emplace(fd, std::move(watch));
    } catch (const boost::system::system_error& failure) {
      // The reactor could not take the socket (epoll_ctl).
      active->transfer->SocketFailed(failure.code().value());
      ::close(fd);
      return CURL_SOCKET_BAD;
    } catch (const std::exception&) {
      active->transfer->SocketFailed(ENOMEM);
      ::close(fd);
      return CURL_SOCKET_BAD;
    }
    return fd;
  }

  static int OnCloseSocket(void* self_pointer, curl_socket_t fd) {
    auto* self = static_cast<Impl*>(self_pointer);
    auto found = self->watches.find(fd);
    if (found == self->watches.end()) return ::close(fd);
    std::shared_ptr<Watch> watch = found->second;
    self->watches.erase(found);
    watch->closed = true;
    boost::system::error_code ignored;
    watch->descriptor.close(ignored);
    return 0;
  }

  // ---- the TLS handshake bound: from the TCP connection to the connection being ready for the request ----

  void StartHandshakeBound(uint64_t id) {
    auto found = actives.find(id);
    if (found == actives.end() || !found->second->transfer->https()) return;
    Active& active = *found->second;
    uint64_t generation = ++active.handshake_generation;
    active.handshake_timer.expires_after(options.tls_handshake_timeout);
    active.handshake_timer.async_wait(
        [self = shared_from_this(), id, generation](boost::system::error_code ec) {
          if (ec) return;
          auto found = self->actives.find(id);
          if (found == self->actives.end() || found->second->handshake_generation != generation) return;
          self->Abandon(id, "TLS handshake timeout");
        });
  }

  static int OnConnectionReady(void* active_pointer, char*, char*, int, int) {
    auto* active = static_cast<Active*>(active_pointer);
    ++active->handshake_generation;
    active->handshake_timer.cancel();
    return CURL_PREREQFUNC_OK;
  }

  // ---- libcurl's timer ----

  static int OnTimer(CURLM*, long timeout_ms, void* self_pointer) {
    auto* raw = static_cast<Impl*>(self_pointer);
    raw->timer.cancel();
    std::shared_ptr<Impl> self = raw->weak_from_this().lock();
    if (timeout_ms < 0 || self == nullptr) return 0;
    if (timeout_ms == 0) {  // "act now": skip the timer queue (libcurl must not be re-entered from here)
      asio::post(self->strand, [self] {
        if (self->multi != nullptr) self->Act(CURL_SOCKET_TIMEOUT, 0);
      });
      return 0;
    }
    self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer.async_wait([self](boost::system::error_code ec) {
      if (ec || self->multi == nullptr) return;
      self->Act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  asio::io_context& io;
  TransferLoad& load;  // of this loop, shared with every other client on it
  Strand strand;
  const HttpClientOptions options;
  const ProxyEnvironment proxy;
  CURLM* multi = nullptr;
  asio::steady_timer timer;
  std::atomic<uint64_t> next_id{0};
  std::unordered_map<uint64_t, std::unique_ptr<Active>> actives;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
};

HttpClient::HttpClient(asio::io_context& io, HttpClientOptions options)
    : impls_{std::make_shared<Impl>(io, std::move(options))} {}

HttpClient::HttpClient(TransferLoops& loops, HttpClientOptions options) : loops_(&loops) {
  const long total_idle = options.max_idle_connections;
  const auto count = static_cast<long>(loops.size());
  if (total_idle > 0) options.max_idle_connections = std::max(1L, (total_idle + count - 1) / count);
  for (size_t i = 0; i < loops.size(); ++i) impls_.push_back(std::make_shared<Impl>(loops.loop(i), options));
}

HttpClient::~HttpClient() {
  // Transfers still in flight end with an error; the pool closes. If the io_context no longer runs, the
  // posted work is dropped with it and the Impl cleans up in its destructor.
  for (const std::shared_ptr<Impl>& impl : impls_) asio::post(impl->strand, [impl] { impl->Shutdown(); });
}

namespace {

// Not a coroutine itself: GCC 12 mishandles lambdas with captures inside a coroutine's co_await expression.
template <class Impl>
asio::awaitable<Result<HttpResponse>> Launch(Impl* impl, std::unique_ptr<Transfer> transfer) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Result<HttpResponse>)>(
      [impl](auto handler, std::unique_ptr<Transfer> transfer) {
        impl->Start(std::move(transfer), std::move(handler));
      },
      asio::use_awaitable, std::move(transfer));
}

}  // namespace

asio::awaitable<Result<HttpResponse>> HttpClient::Get(HttpRequest request) {
  std::shared_ptr<Impl> impl = impls_[loops_ != nullptr ? loops_->QuietestIndex() : 0];
  Result<std::unique_ptr<Transfer>> transfer =
      Transfer::Create(impl->options, impl->proxy, std::move(request));
  if (!transfer) co_return transfer.error();
  // While the transfer is pending the client owns it (and this coroutine through its handler); holding the
  // client from here too would make a cycle that outlives an io_context that stopped for good.
  auto* raw = impl.get();
  impl.reset();
  Result<HttpResponse> response = co_await Launch(raw, std::move(transfer).value());
  co_return response;
}

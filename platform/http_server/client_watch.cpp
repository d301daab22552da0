/*
 * Keeps one readability wait pending on the socket and turns end of stream or a socket error into
 * a cancelled signal, through state that each pending wait co-owns and that can therefore outlive
 * the watch.
 */
#include "platform/http_server/client_watch.h"

#include <sys/socket.h>

#include <cerrno>

struct ClientWatch::State : std::enable_shared_from_this<ClientWatch::State> {
  State(asio::ip::tcp::socket& s, CancelSignal& g) : socket(s), gone(g) {}
  asio::ip::tcp::socket& socket;
  CancelSignal& gone;
  bool stopped = false;  // set on the strand when the handler is done; the socket may be gone after it

  void Arm() {
    socket.async_wait(asio::ip::tcp::socket::wait_read,
                      [self = shared_from_this()](boost::system::error_code ec) { self->Ready(ec); });
  }

  void Ready(boost::system::error_code ec) {
    // A completion queued before the destructor ran can still arrive without operation_aborted, so
    // the flag is tested before either reference is used.
    if (stopped || ec == asio::error::operation_aborted) return;
    if (ec) {
      gone.Cancel();
      return;
    }
    char byte;
    // Peeking leaves the byte for the next request's read, and MSG_DONTWAIT keeps a spurious wake
    // from blocking the strand.
    const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      gone.Cancel();
      return;
    }
    // With n == 1 no new wait starts: the unread byte would complete it at once, over and over.
    if (n < 0) Arm();  // woken without data (spurious): wait again
  }
};

ClientWatch::ClientWatch(asio::ip::tcp::socket& socket, CancelSignal& gone)
    : state_(std::make_shared<State>(socket, gone)) {
  // Not armed in State's constructor, because shared_from_this needs the shared_ptr to exist
  // already.
  state_->Arm();
}

ClientWatch::~ClientWatch() {
  state_->stopped = true;
  boost::system::error_code ignored;
  // This cancels every pending operation on the socket, not just the wait.
  state_->socket.cancel(ignored);
}

// The one translation unit that holds Beast: reading heads, discarding bodies, writing answers.
#include "platform/http_server/connection.h"

#include <time.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/http_date.h"
#include "platform/core/log.h"
#include "platform/http_server/client_watch.h"
#include "platform/http_server/deadline.h"
#include "platform/http_server/listener_faults.h"
#include "platform/http_server/request_headers.h"
#include "platform/http_server/request_target.h"
#include "platform/http_server/routing.h"
#include "platform/http_server/transfer_coding.h"
#include "platform/throw_trace/throw_trace.h"

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Room for a complete head plus one read of body bytes; the head limit itself is the parser's.
constexpr std::size_t kReadBufferLimit = kMaxRequestHeadBytes + 65536;

constexpr std::string_view kSemicolonWarning =
    "http: URL query contains semicolon, which is no longer a supported separator; parts of the query may be "
    "stripped when parsed; see the form-urlencoded parsing rules of the WHATWG URL Standard, where only "
    "\"&\" "
    "separates pairs";

// Keeps the request line as plain strings and the fields in one compact store (Beast's own message type
// cannot hold a field of more than 64 KiB, while a head may take 1 MiB, and costs a heap node per field) and
// drops the body as it arrives, so a body of any size costs no memory.
class RequestParser final : public http::basic_parser<true> {
 public:
  std::string method;
  std::string target;
  unsigned version = 11;
  RequestHeaders fields;
  std::size_t hosts = 0;
  bool expects_continue = false;
  bool has_transfer_encoding = false;
  bool has_content_length = false;

  // Every Transfer-Encoding value, in order.
  std::vector<std::string_view> TransferEncodings() const {
    std::vector<std::string_view> values;
    if (!has_transfer_encoding) return values;
    for (const RequestHeaders::Field field : fields) {
      if (http::string_to_field(field.name) == http::field::transfer_encoding) values.push_back(field.value);
    }
    return values;
  }

 private:
  void on_request_impl(http::verb, beast::string_view method_text, beast::string_view target_text,
                       int version_number, beast::error_code&) override {
    method = std::string(method_text);
    target = std::string(target_text);
    version = static_cast<unsigned>(version_number);
  }
  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
  void on_field_impl(http::field name, beast::string_view name_text, beast::string_view value,
                     beast::error_code&) override {
    if (name == http::field::host) ++hosts;
    if (name == http::field::expect && beast::iequals(value, "100-continue")) expects_continue = true;
    if (name == http::field::transfer_encoding) has_transfer_encoding = true;
    if (name == http::field::content_length) has_content_length = true;
    fields.Add(name_text, value);
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override { return body.size(); }
  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}
};

// A vector body, so that a handler's picture bytes are moved into the message as they are.
using Response = http::response<http::vector_body<uint8_t>>;

enum class Next {
  kKeepAlive,  // read the next request
  kClose,      // answered; shut down sending, drain what the client still sends, close
  kDrop,       // close at once
};

bool IsParseError(const beast::error_code& error) {
  return error.category() == http::make_error_code(http::error::bad_target).category() &&
         error != http::error::end_of_stream && error != http::error::partial_message;
}

bool HasToken(std::string_view list, std::string_view token) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view item = list.substr(start, comma - start);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (beast::iequals(item, token)) return true;
    start = comma + 1;
  }
  return false;
}

bool IsSafeHeader(std::string_view name, std::string_view value) {
  auto unsafe = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
  if (name.empty()) return false;
  for (char c : name) {
    if (unsafe(c) || c == ':' || c == ' ' || c == '\t') return false;
  }
  for (char c : value) {
    if (unsafe(c)) return false;
  }
  return true;
}

// "Mon, 02 Jan 2006 15:04:05 GMT", formatted once per second and thread.
const std::string& HttpDate() {
  thread_local time_t cached_second = -1;
  thread_local std::string cached;
  const time_t now = ::time(nullptr);
  if (now != cached_second) {
    cached = ::HttpDate(std::chrono::system_clock::from_time_t(now));
    cached_second = now;
  }
  return cached;
}

// Turns what the handler (or the router) set into the message to write. Framing and Date are ours.
Response BuildResponse(ServerResponse& answer, unsigned request_version, bool& keep_alive, bool& with_body) {
  Response response;
  response.version(11);
  const int status = answer.status >= 100 && answer.status <= 999 ? answer.status : 500;
  response.result(static_cast<unsigned>(status));
  bool has_date = false;
  for (const auto& [name, value] : answer.headers) {
    if (!IsSafeHeader(name, value)) continue;
    if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding")) continue;
    if (beast::iequals(name, "Connection")) {
      if (HasToken(value, "close")) keep_alive = false;
      continue;
    }
    if (beast::iequals(name, "Date")) has_date = true;
    response.insert(name, value);
  }
  if (!has_date) response.set(http::field::date, HttpDate());
  if (!keep_alive) {
    response.set(http::field::connection, "close");
  } else if (request_version < 11) {
    response.set(http::field::connection, "keep-alive");
  }
  const bool bodiless_status = status / 100 == 1 || status == 204 || status == 304;
  if (bodiless_status) {
    with_body = false;
  } else {
    if (!answer.bytes.empty()) {
      response.body() = std::move(answer.bytes);
    } else {
      response.body().assign(answer.body.begin(), answer.body.end());
    }
    response.content_length(response.body().size());
  }
  return response;
}

// A connection's socket with its time limit and the limits' values.
struct Link {
  tcp::socket& socket;
  Deadline& deadline;
  const HttpServerLimits& limits;
};

// False when the client is gone, or took no byte of the answer for the write limit; that costs this
// connection only and is not reported. Each write that makes progress starts the limit anew.
asio::awaitable<bool> WriteResponse(Link link, Response& response, bool with_body) {
  http::response_serializer<http::vector_body<uint8_t>> serializer(response);
  serializer.split(!with_body);  // the head alone, as for HEAD
  bool written = true;
  while (with_body ? !serializer.is_done() : !serializer.is_header_done()) {
    link.deadline.Arm(link.limits.response_write_timeout);
    auto [error, n] = co_await http::async_write_some(link.socket, serializer, kTuple);
    if (error) {
      written = false;
      break;
    }
  }
  link.deadline.Disarm();
  co_return written;
}

// The listener's refusal of a request it could not read: status, a short text, and the end of the connection.
asio::awaitable<Next> Refuse(Link link, int status, std::string_view text) {
  ServerResponse answer;
  answer.status = status;
  answer.SetHeader("Content-Type", "text/plain; charset=utf-8");
  answer.body = std::string(text);
  bool keep_alive = false;
  bool with_body = true;
  Response response = BuildResponse(answer, 11, keep_alive, with_body);
  co_return co_await WriteResponse(link, response, with_body) ? Next::kClose : Next::kDrop;
}

// The report of a fault that escaped the handler: its entry, and the stack trace written below it (each
// frame an entry of its own, so that every line of the log starts with its date and time).
struct PanicReport {
  std::string entry;
  std::string trace;
};

PanicReport PanicEntry(const std::string& remote, std::string_view what, std::string trace) {
  return PanicReport{"http: panic serving " + remote + ": " + std::string(what), std::move(trace)};
}

// Looks for the end of the head in what was read, and once it is there, has the store of fields reserve
// room for what the rest of the head can hold at most: each line (ended by CRLF) is one field at most, and
// holds at least three bytes (a colon and the CRLF) that are not stored. A head of many short fields is
// then stored without growing step by step, whose copies are freed but stay in the process's memory.
class HeadEndSearch {
 public:
  void ReserveOnceTheEndIsIn(const beast::flat_buffer& buffer, std::size_t limit, RequestHeaders& fields) {
    if (reserved_) return;
    const std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
    const std::size_t end = pending.find("\r\n\r\n", searched_);
    if (end == std::string_view::npos) {
      searched_ = pending.size() >= 3 ? pending.size() - 3 : 0;
      return;
    }
    reserved_ = true;
    const std::string_view rest = pending.substr(0, end + 2);
    if (rest.size() + 2 > limit) return;  // over the limit: refused without storing it
    std::size_t lines = 0;
    for (std::size_t at = rest.find("\r\n"); at != std::string_view::npos; at = rest.find("\r\n", at + 2)) {
      ++lines;
    }
    fields.Reserve(lines, rest.size() > 3 * lines ? rest.size() - 3 * lines : 0);
  }

  // Bytes the parser took from the front of the buffer.
  void Consumed(std::size_t used) { searched_ = searched_ > used ? searched_ - used : 0; }

 private:
  std::size_t searched_ = 0;  // bytes at the buffer's front known to hold no end of the head
  bool reserved_ = false;
};

// Reads the head of a request into the parser. The parser's own limit covers only the bytes it has not
// consumed yet, and it consumes the complete fields it is first given (after that it waits for the head's
// end); so the limit is lowered by what it consumed and holds for the head as a whole. Body bytes that came
// along stay in the buffer.
asio::awaitable<beast::error_code> ReadHead(tcp::socket& socket, beast::flat_buffer& buffer,
                                            RequestParser& parser) {
  std::size_t consumed = 0;
  HeadEndSearch end_search;
  for (;;) {
    if (buffer.size() > 0) {
      end_search.ReserveOnceTheEndIsIn(buffer, kMaxRequestHeadBytes - consumed, parser.fields);
      parser.header_limit(static_cast<std::uint32_t>(kMaxRequestHeadBytes - consumed));
      beast::error_code error;
      const std::size_t used = parser.put(buffer.data(), error);
      buffer.consume(used);
      end_search.Consumed(used);
      consumed += used;
      if (!error && parser.is_header_done()) co_return error;
      if (error && error != http::error::need_more) co_return error;
      if (consumed + buffer.size() >= kMaxRequestHeadBytes) co_return http::error::header_limit;
    }
    const std::size_t room = beast::read_size(buffer, 65536);
    if (room == 0) co_return http::error::header_limit;
    auto [error, n] = co_await socket.async_read_some(buffer.prepare(room), kTuple);
    if (error) co_return error;
    buffer.commit(n);
  }
}

// Reads the rest of a request's body into the parser, which drops it, as Beast's own read would, except
// that each read of the socket has the body limit: a body that brings no byte for that long fails with the
// limit's cancellation.
asio::awaitable<beast::error_code> ReadBody(Link link, beast::flat_buffer& buffer, RequestParser& parser) {
  for (;;) {
    if (buffer.size() > 0) {
      beast::error_code error;
      buffer.consume(parser.put(buffer.data(), error));
      if (!error) {
        if (parser.is_done()) co_return error;
        continue;
      }
      if (error != http::error::need_more) co_return error;
    }
    const std::size_t room = beast::read_size(buffer, 65536);
    if (room == 0) co_return http::error::buffer_overflow;
    link.deadline.Arm(link.limits.request_body_timeout);
    auto [error, n] = co_await link.socket.async_read_some(buffer.prepare(room), kTuple);
    link.deadline.Disarm();
    buffer.commit(n);
    if (error == asio::error::eof) {
      beast::error_code end_error;
      parser.put_eof(end_error);  // a body cut short is a partial message
      co_return end_error;
    }
    if (error) co_return error;
  }
}

// A request that was read in full and accepted: its head checked, its body (if any) dropped. It holds what
// the parser gave, so the parser itself lives only while the request is read.
struct IncomingRequest {
  std::string method;
  std::string target_text;  // as sent
  RequestTarget target;
  unsigned version = 11;
  RequestHeaders fields;
  bool keep_alive = true;
};

// Reading gives the request to answer, or, when the listener refused it or the client left, how the
// connection goes on.
using ReadOutcome = std::variant<IncomingRequest, Next>;

// Reads one request: its head, the checks on it, and its body, which is dropped. Refusals are answered here.
asio::awaitable<ReadOutcome> ReadRequest(Link link, beast::flat_buffer& buffer) {
  RequestParser parser;
  parser.body_limit(boost::none);
  const beast::error_code read_error = co_await ReadHead(link.socket, buffer, parser);
  link.deadline.Disarm();
  if (read_error) {
    if (link.deadline.expired()) co_return Next::kDrop;
    if (read_error == http::error::header_limit || read_error == http::error::buffer_overflow) {
      co_return co_await Refuse(link, 431, "431 Request Header Fields Too Large");
    }
    if (IsParseError(read_error)) co_return co_await Refuse(link, 400, "400 Bad Request");
    co_return Next::kDrop;  // the client went away, perhaps in the middle of a head
  }

  parser.fields.ShrinkToFit();  // held while the request is answered
  const unsigned version = parser.version;
  // Where the body ends is settled first: a message whose end is in doubt is refused and the connection
  // closed, so no byte of its body is ever read as the next request.
  switch (JudgeTransferEncoding(parser.TransferEncodings(), parser.has_content_length, version)) {
    case BodyFraming::kNoTransferCoding:
      break;
    case BodyFraming::kChunked:
      if (parser.chunked()) break;  // the parser reads the chunks: it must agree that they follow
      co_return co_await Refuse(link, 400, "400 Bad Request: bad Transfer-Encoding");
    case BodyFraming::kUnknownCoding:
      co_return co_await Refuse(link, 501, "501 Not Implemented: unknown transfer coding");
    case BodyFraming::kFaulty:
      co_return co_await Refuse(link, 400, "400 Bad Request: bad Transfer-Encoding");
  }
  if (parser.hosts > 1 || (parser.hosts == 0 && version >= 11)) {
    co_return co_await Refuse(link, 400, "400 Bad Request: missing or repeated Host header");
  }
  auto target = ParseRequestTarget(parser.method, parser.target);
  if (!target) co_return co_await Refuse(link, 400, "400 Bad Request");

  bool keep_alive = parser.keep_alive();

  // Bodies are dropped before the answer, so a keep-alive connection stays usable. A client that waits
  // for "100 Continue" gets the answer instead, and the connection ends there.
  if (!parser.is_done()) {
    if (version >= 11 && parser.expects_continue) {
      keep_alive = false;
    } else {
      const beast::error_code body_error = co_await ReadBody(link, buffer, parser);
      if (body_error) {
        if (IsParseError(body_error)) co_return co_await Refuse(link, 400, "400 Bad Request");
        co_return Next::kDrop;
      }
    }
  }

  IncomingRequest incoming;
  incoming.method = std::move(parser.method);
  incoming.target_text = std::move(parser.target);
  incoming.target = std::move(*target);
  incoming.version = version;
  incoming.fields = std::move(parser.fields);
  incoming.keep_alive = keep_alive;
  co_return incoming;
}

// Runs the handler. False when a fault escaped it: that is logged, and the connection ends without an
// answer.
asio::awaitable<bool> RunHandler(const ConnectionContext& context, tcp::socket& socket,
                                 const ServerRequest& request, ServerResponse& answer) {
  std::optional<PanicReport> panic;
  try {
    const ClientWatch watch(socket, *request.gone);  // a client that hangs up cancels the request's work
    co_await context.handler(request, answer);
  } catch (const std::exception& fault) {
    panic = PanicEntry(request.remote, fault.what(),
                       throw_trace::TraceOf(dynamic_cast<const void*>(&fault), kPanicTraceMaxBytes));
  } catch (...) {
    panic = PanicEntry(request.remote, "exception of a type other than std::exception",
                       throw_trace::TraceOfLatest(kPanicTraceMaxBytes));
  }
  if (!panic) co_return true;
  logging::WriteWithLines(panic->entry, panic->trace);
  ReportListenerFault(ListenerFault::kPanic);
  co_return false;
}

// Answers a request that was read: the listener's own answer, or the handler's.
asio::awaitable<Next> AnswerRequest(Link link, IncomingRequest& incoming, const std::string& remote,
                                    const ConnectionContext& context) {
  bool keep_alive = incoming.keep_alive;
  const bool query_has_semicolon = incoming.target.raw_query.find(';') != std::string::npos;
  ServerResponse answer;
  if (auto routed = RouteRequest(incoming.method, incoming.target, incoming.version, context.prefix)) {
    answer = std::move(routed->response);
    if (routed->close) keep_alive = false;
  } else {
    ServerRequest request;
    request.method = incoming.method;
    request.target = std::move(incoming.target_text);
    request.path = std::move(incoming.target.path);
    request.raw_query = std::move(incoming.target.raw_query);
    request.version = incoming.version;
    request.remote = remote;
    request.headers = std::move(incoming.fields);
    CancelSignal gone;
    request.gone = &gone;
    if (!co_await RunHandler(context, link.socket, request, answer)) co_return Next::kDrop;
  }

  if (query_has_semicolon) Log{kSemicolonWarning};  // after what the handler logged

  if (context.drain->draining()) keep_alive = false;  // a graceful stop: this answer is the last
  bool with_body = incoming.method != "HEAD";
  Response response = BuildResponse(answer, incoming.version, keep_alive, with_body);
  if (!co_await WriteResponse(link, response, with_body)) co_return Next::kDrop;
  co_return keep_alive ? Next::kKeepAlive : Next::kClose;
}

// One request, read and answered. Everything of it lives in this frame only, so an idle connection holds
// none of it.
asio::awaitable<Next> ServeRequest(Link link, beast::flat_buffer& buffer, const std::string& remote,
                                   const ConnectionContext& context) {
  ReadOutcome read = co_await ReadRequest(link, buffer);
  if (const Next* next = std::get_if<Next>(&read)) co_return *next;
  // Once the parser has had to wait for more of a head it waits for the head's end, so the buffer grew to
  // about the head's size; what is left in it (bytes of a next request) is kept, the room is not.
  buffer.shrink_to_fit();
  co_return co_await AnswerRequest(link, std::get<IncomingRequest>(read), remote, context);
}

asio::awaitable<void> LingeringClose(tcp::socket& socket, Deadline& deadline) {
  boost::system::error_code error;
  socket.shutdown(tcp::socket::shutdown_send, error);
  if (!error) {
    deadline.Arm(kLingeringCloseTimeout);
    char sink[512];
    for (;;) {
      auto [read_error, n] = co_await socket.async_read_some(asio::buffer(sink), kTuple);
      if (read_error) break;
    }
    deadline.Disarm();
  }
}

asio::awaitable<void> ServeRequests(tcp::socket& socket, const std::string& remote,
                                    const ConnectionContext& context) {
  beast::flat_buffer buffer(kReadBufferLimit);
  Deadline deadline(socket);
  bool first = true;
  for (;;) {
    // Wait for the first byte without holding a buffer: an idle connection costs only its socket and frame.
    if (buffer.size() == 0) {
      deadline.Arm(first ? context.limits.request_head_timeout : context.limits.idle_connection_timeout);
      auto [wait_error] = co_await socket.async_wait(tcp::socket::wait_read, kTuple);
      if (wait_error) co_return;
      if (!first) deadline.Arm(context.limits.request_head_timeout);
    } else {
      deadline.Arm(context.limits.request_head_timeout);
    }
    first = false;

    const DrainState::Busy busy(*context.drain);  // until this request is answered and its connection done
    const Next next = co_await ServeRequest(Link{socket, deadline, context.limits}, buffer, remote, context);
    if (next == Next::kDrop) co_return;
    if (next == Next::kClose) {
      co_await LingeringClose(socket, deadline);
      co_return;
    }
    if (buffer.size() == 0) buffer.shrink_to_fit();
  }
}

}  // namespace

asio::awaitable<void> ServeConnection(tcp::socket socket, std::string remote,
                                      std::shared_ptr<const ConnectionContext> context) {
  try {
    co_await ServeRequests(socket, remote, *context);
  } catch (...) {
    // A failure of this layer itself (such as memory running out) ends this connection only.
  }
  boost::system::error_code ignored;
  socket.close(ignored);
}

#include "platform/http_client/transfer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>

#include "platform/core/redacted_url.h"
#include "platform/http_client/status_text.h"

using namespace std::literals;

namespace {

constexpr std::string_view kUserAgent = "imageserver-http-client/" PROJECT_VERSION;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of("\r\n\0"sv) != std::string_view::npos;
}

struct UrlHandle {
  CURLU* handle = curl_url();
  ~UrlHandle() { curl_url_cleanup(handle); }
  std::string Get(CURLUPart part) const {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::string result = text;
    curl_free(text);
    return result;
  }
};

// The URL for error texts: as given, but with a password in it replaced, so that it never reaches a log.
// One that libcurl cannot parse is masked by its text.
std::string ShownUrl(const std::string& url) {
  UrlHandle parsed;
  if (curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) !=
      CURLUE_OK) {
    return RedactedUrl(url);
  }
  if (parsed.Get(CURLUPART_PASSWORD).empty()) return url;
  curl_url_set(parsed.handle, CURLUPART_PASSWORD, "xxxxx", 0);
  return parsed.Get(CURLUPART_URL);
}

}  // namespace

Transfer::Transfer(const HttpClientOptions& options, HttpRequest request)
    : request_(std::move(request)),
      max_body_bytes_(options.max_body_bytes),
      large_body_bytes_(options.large_body_bytes),
      max_requests_(std::max(options.max_requests, 1)),
      stall_timeout_(options.stall_timeout),
      shown_url_(ShownUrl(request_.url)) {}

Transfer::~Transfer() {
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
}

Error Transfer::Failure(std::string_view detail) const {
  return Error{"Get \"" + shown_url_ + "\": " + std::string(detail)};
}

Result<std::unique_ptr<Transfer>> Transfer::Create(const HttpClientOptions& options,
                                                   const ProxyEnvironment& proxy, HttpRequest request) {
  std::unique_ptr<Transfer> transfer(new Transfer(options, std::move(request)));
  const std::string& url = transfer->request_.url;

  // libcurl reads a URL up to its first NUL, which would fetch the part before it.
  if (url.find('\0') != std::string::npos) {
    return transfer->Failure("invalid URL: "s + curl_url_strerror(CURLUE_MALFORMED_INPUT));
  }
  // Only absolute http and https URLs: libcurl would otherwise guess a scheme for a bare host or path.
  UrlHandle parsed;
  CURLUcode parse = curl_url_set(parsed.handle, CURLUPART_URL, url.c_str(),
                                 CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE);
  if (parse == CURLUE_BAD_SCHEME && url.find("://") == std::string::npos) {
    return transfer->Failure("unsupported protocol scheme \"\"");
  }
  if (parse != CURLUE_OK) return transfer->Failure("invalid URL: "s + curl_url_strerror(parse));
  std::string scheme = parsed.Get(CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return transfer->Failure("unsupported protocol scheme \"" + scheme + "\"");
  }
  for (const HttpHeader& header : transfer->request_.headers) {
    if (header.name.empty() || HasLineBreakOrNul(header.name) || HasLineBreakOrNul(header.value) ||
        header.name.find_first_of(": \t") != std::string::npos) {
      return transfer->Failure("invalid request header \"" + header.name + "\"");
    }
  }
  transfer->https_ = scheme == "https";
  transfer->easy_ = curl_easy_init();
  if (transfer->easy_ == nullptr) return transfer->Failure("cannot create a transfer");
  if (Result<void> configured = transfer->Configure(options, proxy, parsed.Get(CURLUPART_URL), scheme);
      !configured) {
    return configured.error();
  }
  return transfer;
}

Result<void> Transfer::Configure(const HttpClientOptions& options, const ProxyEnvironment& proxy,
                                 const std::string& url, const std::string& scheme) {
  CURL* e = easy_;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK;
  };

  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, error_buffer_);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, static_cast<long>(max_requests_ - 1));
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.tcp_keepalive.count()));
  set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.tcp_keepalive.count()));
  // Average below one byte per second over the whole window: nothing moved, in the head or the body.
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  // Asked for here and undone in Body() rather than by libcurl (see body_inflater.h).
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  accept_gzip_ = options.accept_gzip;
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Waiting for an existing connection's protocol, to multiplex on it, is worth it only where HTTP/2 can be
  // negotiated. Over plain HTTP the wait lasts until that connection's first answer, so one stalled origin
  // held every other download from its host for the whole stall time.
  if (scheme == "https") set(CURLOPT_PIPEWAIT, 1L);
  set(CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_connection_lifetime.count()));
  if (!options.reuse_connections) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }
  set(CURLOPT_SSL_VERIFYPEER, options.verify_tls ? 1L : 0L);
  set(CURLOPT_SSL_VERIFYHOST, options.verify_tls ? 2L : 0L);
  // Explicit values always, so that libcurl never consults the environment on its own.
  if (options.use_environment_proxy) {
    set(CURLOPT_PROXY, proxy.ForScheme(scheme).c_str());
    set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  } else {
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
  }
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_USERAGENT, kUserAgent.data());

  // The request's headers replace libcurl's own of the same name; libcurl's "Accept: */*" is dropped
  // unless the request asks for one, so the peer sees no header the caller did not choose.
  bool has_accept = false;
  for (const HttpHeader& header : request_.headers) {
    has_accept = has_accept || (header.name.size() == 6 && StartsWithNoCase(header.name, "accept"));
    // "Name;" is libcurl's spelling of a header with an empty value ("Name:" would remove it).
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  if (!has_accept) header_list_ = curl_slist_append(header_list_, "Accept:");
  if (accept_gzip_ && std::none_of(request_.headers.begin(), request_.headers.end(), [](const HttpHeader& h) {
        return h.name.size() == 15 && StartsWithNoCase(h.name, "accept-encoding");
      })) {
    header_list_ = curl_slist_append(header_list_, "Accept-Encoding: gzip");
  }
  set(CURLOPT_HTTPHEADER, header_list_);

  set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  set(CURLOPT_HEADERDATA, this);
  set(CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  set(CURLOPT_WRITEDATA, this);
  if (!ok) return Failure("cannot set up the transfer");
  return {};
}

size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* self) {
  static_cast<Transfer*>(self)->HeaderLine(std::string_view(data, size * count));
  return size * count;
}

size_t Transfer::OnBody(char* data, size_t size, size_t count, void* self) {
  return static_cast<Transfer*>(self)->Body(std::string_view(data, size * count));
}

// libcurl hands over every line of every head: interim 1xx answers, each redirect, the final answer, and
// trailers after a chunked body. A status line starts a new head; the blank line ends it.
void Transfer::HeaderLine(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    response_.headers.clear();
    response_.body.clear();
    in_head_ = true;
    head_complete_ = false;
    encoding_known_ = false;
    inflater_.reset();
    std::string_view rest =
        line.substr(line.find(' ') == std::string_view::npos ? line.size() : line.find(' '));
    rest = Trim(rest);
    long status = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), status);
    response_.status = ec == std::errc() ? status : 0;
    std::string_view reason = Trim(rest.substr(static_cast<size_t>(end - rest.data())));
    if (reason.empty()) reason = StatusText(response_.status);
    response_.status_line = std::to_string(response_.status);
    if (!reason.empty()) response_.status_line += " " + std::string(reason);
    return;
  }
  if (!in_head_) return;  // trailers, or lines before any status line
  if (Trim(line).empty()) {
    in_head_ = false;
    head_complete_ = true;
    return;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !response_.headers.empty()) {
    response_.headers.back().value += " " + std::string(Trim(line));  // folded continuation line
    return;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  response_.headers.push_back(
      HttpHeader{std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
}

size_t Transfer::Body(std::string_view bytes) {
  // A large body takes a slice of its loop's time at most and then yields: libcurl would otherwise read its
  // socket dry (up to 100 reads in a row), and every other transfer on the loop waited for each large body's
  // whole socket buffer. Paused before anything is kept, the same bytes come again once the loop's other
  // ready events ran: the resume is posted behind them.
  if (large_ && since_yield_ >= kYieldBytes && resume_) {
    since_yield_ = 0;
    resume_();
    return CURL_WRITEFUNC_PAUSE;
  }
  since_yield_ += bytes.size();
  if (!encoding_known_) {
    encoding_known_ = true;
    const std::string* encoding = response_.Header("Content-Encoding");
    if (accept_gzip_ && encoding != nullptr && BodyInflater::Undoes(*encoding)) {
      inflater_ = std::make_unique<BodyInflater>();
      inflated_input_ = 0;
      waiting_.clear();
    }
  }
  if (inflater_) return InflatedBody(bytes);
  switch (Keep(bytes)) {
    case Kept::kAll:
      return bytes.size();
    case Kept::kPaused:
      return CURL_WRITEFUNC_PAUSE;
    case Kept::kOverLimit:
      break;
  }
  return 0;  // makes libcurl end the transfer with a write error
}

// Inflates no further than the body has room for: a paused body holds at most one piece of output here
// and the compressed bytes libcurl keeps for it.
size_t Transfer::InflatedBody(std::string_view bytes) {
  constexpr size_t kPiece = 16 << 10;
  char piece[kPiece];
  std::string_view input = bytes.substr(std::min(inflated_input_, bytes.size()));
  auto keep = [&](std::string_view output) -> std::optional<size_t> {
    switch (Keep(output)) {
      case Kept::kAll:
        return std::nullopt;
      case Kept::kPaused:
        if (waiting_.data() != output.data()) waiting_.assign(output);
        return CURL_WRITEFUNC_PAUSE;
      case Kept::kOverLimit:
        break;
    }
    return 0;
  };
  if (!waiting_.empty()) {
    if (std::optional<size_t> stop = keep(waiting_)) return *stop;
    waiting_.clear();
  }
  while (!input.empty() && !inflater_->ended()) {
    BodyInflater::Step step = inflater_->Inflate(input, piece, kPiece);
    if (!inflater_->error().empty()) {
      encoding_error_ = inflater_->error();
      return 0;
    }
    input.remove_prefix(step.consumed);
    inflated_input_ += step.consumed;
    if (step.produced > 0) {
      if (std::optional<size_t> stop = keep(std::string_view(piece, step.produced))) return *stop;
    } else if (step.consumed == 0) {
      break;
    }
  }
  inflated_input_ = 0;
  return bytes.size();
}

Transfer::Kept Transfer::Keep(std::string_view bytes) {
  // The announced length, when the body arrives as it was sent (within the limit).
  size_t announced = 0;
  if (response_.Header("Content-Encoding") == nullptr) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
      announced = std::min<size_t>(static_cast<size_t>(length), max_body_bytes_);
  }
  if (!large_ && std::max(announced, response_.body.size() + bytes.size()) > large_body_bytes_) {
    large_ = true;
    if (on_large_) on_large_();
  }
  if (request_.admit_body) {
    const size_t wanted = std::min(response_.body.size() + bytes.size(), max_body_bytes_);
    if (wanted > body_admitted_) {
      // The announced length at once; without one, steps of at least 1 MiB that grow with the body.
      const size_t step = std::max<size_t>(size_t{1} << 20, response_.body.size() / 2);
      const size_t ask =
          std::min(max_body_bytes_, std::max(wanted, announced >= wanted ? announced : wanted + step));
      if (!request_.admit_body(ask, resume_)) return Kept::kPaused;
      body_admitted_ = ask;
    }
  }
  // Reserve the announced length once rather than growing step by step.
  if (response_.body.empty() && announced > 0) response_.body.reserve(announced);
  size_t room = max_body_bytes_ - response_.body.size();
  if (bytes.size() > room) {
    response_.body.append(bytes.substr(0, room));
    body_too_large_ = true;
    return Kept::kOverLimit;
  }
  response_.body.append(bytes);
  return Kept::kAll;
}

bool Transfer::FinalHeadArrived() const {
  if (!head_complete_ || response_.status < 200) return false;
  bool followed_redirect = response_.status >= 300 && response_.status < 400 && response_.Header("Location");
  return !followed_redirect;
}

Result<HttpResponse> Transfer::HeadOrError(Error error) {
  if (!FinalHeadArrived()) return error;
  response_.body_error = std::move(error);
  return std::move(response_);
}

Result<HttpResponse> Transfer::Finish(CURLcode code) {
  if (code == CURLE_OK) {
    if (response_.status == 0) {
      curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &response_.status);
      response_.status_line =
          std::to_string(response_.status) + " " + std::string(StatusText(response_.status));
    }
    return std::move(response_);
  }
  if (!refused_.empty() && code == CURLE_COULDNT_CONNECT) return Failure(refused_);
  if (code == CURLE_TOO_MANY_REDIRECTS)
    return Failure("stopped after " + std::to_string(max_requests_) + " redirects");
  if (code == CURLE_WRITE_ERROR && !encoding_error_.empty()) {
    return HeadOrError(Failure("cannot undo the content encoding: " + encoding_error_));
  }
  if (code == CURLE_WRITE_ERROR && body_too_large_) {
    return HeadOrError(Failure("body exceeds the limit of " + std::to_string(max_body_bytes_) + " bytes"));
  }
  std::string_view detail =
      error_buffer_[0] != '\0' ? std::string_view(error_buffer_) : curl_easy_strerror(code);
  if (code == CURLE_OPERATION_TIMEDOUT && detail.starts_with("Operation too slow")) {
    return HeadOrError(Failure("no data received for " + std::to_string(stall_timeout_.count()) + " s"));
  }
  if (code == CURLE_COULDNT_CONNECT) {
    // libcurl's text says only that it failed; the system's reason tells a refusal from a local shortage.
    long connect_errno = 0;
    curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &connect_errno);
    if (socket_errno_ != 0)
      return Failure(std::string(detail) + " (socket: " + std::strerror(socket_errno_) + ")");
    if (connect_errno != 0) {
      return Failure(std::string(detail) + " (connect: " + std::strerror(static_cast<int>(connect_errno)) +
                     ")");
    }
  }
  Error failure = Failure(detail);
  // The connection closed or reset under the body ("transfer closed with 100 bytes remaining to read").
  if (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_HTTP2_STREAM ||
      code == CURLE_HTTP2)
    failure.code = kBodyCutOff;
  return HeadOrError(std::move(failure));
}

bool Transfer::LocalShortage(CURLcode code) {
  if (code != CURLE_COULDNT_CONNECT || !refused_.empty() || response_.status != 0) return false;
  long connect_errno = 0;
  curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &connect_errno);
  const int error = socket_errno_ != 0 ? socket_errno_ : static_cast<int>(connect_errno);
  const bool shortage = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM ||
                        error == EADDRNOTAVAIL || error == EAGAIN;
  if (shortage) {
    socket_errno_ = 0;
    error_buffer_[0] = '\0';
  }
  return shortage;
}

Result<HttpResponse> Transfer::FinishEarly(std::string_view reason) { return HeadOrError(Failure(reason)); }

// Image::Init: the bucket path for references on the image host, the download path for every other one.
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "models/image/body_admission.h"
#include "models/image/byte_view.h"
#include "models/image/decode/decode.h"
#include "models/image/image.h"
#include "models/image/request_scope.h"
#include "models/image/source_patterns.h"
#include "models/metrics/failure_log.h"
#include "models/metrics/metrics.h"
#include "models/oss/bucket.h"
#include "platform/core/compute_pool.h"
#include "platform/core/log.h"
#include "platform/core/redacted_url.h"
#include "platform/http_client/http_client.h"
#include "platform/http_client/transfer_loops.h"

namespace {

// A source's body as its transport gave it: the bytes, and the error that broke it off after its head.
struct SourceBody {
  std::string bytes;
  std::optional<Error> read_error;
};

using BodyAdmit = std::function<bool(size_t, std::function<void()>)>;

// A body that waited for room had its transfer paused meanwhile, and an origin that gives up on a client that
// does not read (nginx at its send_timeout, 60 s by default) closed the connection under it. Once the room
// is there the source is read once more, from the start: with the length announced, the room is asked for at
// the first byte, so what was kept is what the sockets held, and a range request would save little.
bool ReadAgain(const std::optional<Error>& body_error, const BodyAdmission* admission, uint64_t waits_before,
               int reads) {
  return reads == 1 && admission != nullptr && admission->CutWhileWaiting(body_error, waits_before);
}

// The object from the site's bucket; a failure before its body is logged here and gives none.
asio::awaitable<std::optional<SourceBody>> ReadFromBucket(const std::string& key, const SourceLoader& loader,
                                                          const BodyAdmission* admission,
                                                          CancelSignal* gone) {
  Bucket bucket = GetBucket(loader.transfers.Quietest(), std::string(kImageBucket));
  metrics::StageTimer load(metrics::Stage::kLoad);
  Result<ObjectBody> object = Error{};
  for (int reads = 1;; ++reads) {
    const uint64_t waits = admission != nullptr ? admission->waits() : 0;
    // Named first: GCC 12 destroys a temporary built inside a co_await expression twice.
    BodyAdmit admit = admission != nullptr ? admission->Hook() : BodyAdmit{};
    object =
        co_await bucket.GetObject(key, std::move(admit), admission != nullptr ? admission->cancel() : gone);
    if (!object || !ReadAgain(object->read_error, admission, waits, reads)) break;
    std::string().swap(object->bytes);  // given back before the new body arrives
  }
  load.Stop();
  if (!object) {
    LogFailure(metrics::Failure::kRead, object.error());
    co_return std::nullopt;
  }
  metrics::CountSourceBytes(metrics::Source::kBucket, object->bytes.size());
  co_return SourceBody{std::move(object->bytes), std::move(object->read_error)};
}

// The reference downloaded; a failure before the answer's body is logged here and gives none.
asio::awaitable<std::optional<SourceBody>> Download(const std::string& url, const SourceLoader& loader,
                                                    const BodyAdmission* admission, CancelSignal* gone) {
  Log("直接从网络下载图片:", RedactedUrl(url));  // a stored password stays out of the log
  metrics::StageTimer load(metrics::Stage::kLoad);
  Result<HttpResponse> response = Error{};
  for (int reads = 1;; ++reads) {
    const uint64_t waits = admission != nullptr ? admission->waits() : 0;
    HttpRequest request(url);
    if (admission != nullptr) request.admit_body = admission->Hook();
    request.cancel = admission != nullptr ? admission->cancel() : gone;
    response = co_await loader.downloads.Get(std::move(request));
    if (!response || !ReadAgain(response->body_error, admission, waits, reads)) break;
    std::string().swap(response->body);  // given back before the new body arrives
  }
  load.Stop();
  if (!response) {
    LogFailure(metrics::Failure::kDownload, response.error());
    co_return std::nullopt;
  }
  metrics::CountSourceBytes(metrics::Source::kDownload, response->body.size());
  co_return SourceBody{std::move(response->body), std::move(response->body_error)};
}

// Decodes a still source on the compute pool and stores what the decoder gave, also on failure. A body
// that broke off after its head is a decode failure with the transport's error, as a streaming decoder
// would have reported it.
asio::awaitable<void> DecodeInto(Image& record, std::string bytes, const std::optional<Error>& read_error,
                                 ComputePool& compute) {
  if (read_error) {
    record.format = std::string(DetectFormat(BytesOf(bytes)));
    LogFailure(metrics::Failure::kDecode, *read_error);
    co_return;
  }
  metrics::StageTimer decode(metrics::Stage::kDecode);
  Decoded decoded = co_await compute.Run([&] { return Decode(BytesOf(bytes)); });
  decode.Stop();
  record.image = std::move(decoded.picture);
  record.format = std::move(decoded.format);
  if (decoded.error) LogFailure(metrics::Failure::kDecode, *decoded.error);
}

void KeepGifBytes(Image& record, const std::string& bytes) {
  record.format = "gif";
  record.data.assign(bytes.begin(), bytes.end());
}

// A still body kept for ToWebP, the reservation cut to the bytes it holds. A broken body is logged now.
void KeepUndecoded(Image& record, std::string bytes, const std::optional<Error>& read_error,
                   RequestScope& scope, uint64_t admitted) {
  const uint64_t held = scope.memory.bytes();
  if (read_error || scope.Gone()) {
    if (read_error) {
      record.format = std::string(DetectFormat(BytesOf(bytes)));
      LogFailure(metrics::Failure::kDecode, *read_error);  // a cancelled transfer says so here
      scope.stopped = scope.Gone();
    } else {
      scope.Stopped("after loading");
    }
    scope.memory.ShrinkTo(held > admitted ? held - admitted : 0);
    return;
  }
  if (admitted > bytes.size()) scope.memory.ShrinkTo(held - (admitted - bytes.size()));
  record.undecoded = std::move(bytes);
}

}  // namespace

asio::awaitable<void> Image::Init(std::string content, const SourceLoader& loader, RequestScope* scope) {
  if (scope != nullptr && scope->StopIfGone("before loading")) co_return;
  std::optional<BodyAdmission> admission;
  if (scope != nullptr)
    admission.emplace(scope->memory, scope->gone, scope->queue_limit, co_await asio::this_coro::executor);
  const BodyAdmission* admit = admission ? &*admission : nullptr;
  CancelSignal* gone = scope != nullptr ? scope->gone : nullptr;
  const bool from_bucket = NamesImageHost(content);
  const std::string name = from_bucket ? ObjectKeyOf(content) : content;
  std::optional<SourceBody> body;
  if (from_bucket)
    body = co_await ReadFromBucket(name, loader, admit, gone);
  else
    body = co_await Download(name, loader, admit, gone);
  // Its wait for room went beyond the queue limit: the transfer was ended for it, and only that is told.
  if (admission && admission->shed()) {
    scope->Shed("while waiting for memory", admission->waited(), scope->memory.cost());
    const uint64_t held = scope->memory.bytes(), admitted = admission->admitted();
    scope->memory.ShrinkTo(held > admitted ? held - admitted : 0);
    co_return;
  }
  if (!body) {
    if (scope != nullptr && scope->Gone()) scope->stopped = true;  // the failure line tells it
    co_return;
  }
  if (NamesGif(name)) {
    KeepGifBytes(*this, body->bytes);
    if (body->read_error) {
      LogFailure(metrics::Failure::kRead, *body->read_error);
      if (scope != nullptr && scope->Gone()) scope->stopped = true;  // that line tells it
    } else if (!from_bucket) {
      logging::WriteRaw("数据长度: " + std::to_string(data.size()) + "\n");
    }
    co_return;
  }
  if (scope != nullptr) {
    KeepUndecoded(*this, std::move(body->bytes), body->read_error, *scope, admission->admitted());
    co_return;
  }
  co_await DecodeInto(*this, std::move(body->bytes), body->read_error, loader.compute);
}

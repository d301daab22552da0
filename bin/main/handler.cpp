#include "bin/main/handler.h"

#include "bin/main/query.h"
#include "bin/main/route.h"
#include "bin/main/string_to_int.h"
#include "models/image/fit.h"
#include "models/image/image.h"
#include "models/image/request_scope.h"
#include "models/metrics/failure_log.h"
#include "models/metrics/metrics.h"
#include "models/mysql/mysql_connection.h"
#include "platform/core/compute_pool.h"
#include "platform/core/log.h"
#include "platform/core/memory_budget.h"

namespace {

// A request given up after waiting longer than the queue limit (logged): the client is asked to come back.
ImageAnswer Shed(std::chrono::seconds limit) {
  ImageAnswer answer;
  answer.status = 503;
  answer.headers = {{"Retry-After", std::to_string(limit.count())}};
  return answer;
}

}  // namespace

asio::awaitable<ImageAnswer> ImageHandler::Handle(std::string_view method, std::string_view path,
                                                  std::string_view raw_query, CancelSignal* gone) const {
  Log(method, path);
  ImageAnswer answer;

  auto route = MatchImageRoute(path);
  if (!route) {
    LogFailure(metrics::Failure::kRoute, std::vector<std::string>{});
    answer.status = 404;
    co_return answer;
  }

  const int64_t width = stringToInt(FirstQueryValue(raw_query, "width").value_or(""), 0);
  const int64_t height = stringToInt(FirstQueryValue(raw_query, "height").value_or(""), 0);
  // The fit word is read into the operation it names here, once; the text goes no further.
  const Fit fit = ParseFit(FirstQueryValue(raw_query, "fit").value_or(""));

  metrics::StageTimer lookup(metrics::Stage::kLookup);
  Result<std::string> content = co_await db_.GetImageContent(route->group, route->id);
  lookup.Stop();
  if (!content) {
    LogFailure(metrics::Failure::kLookup, route->extension, content.error());
    answer.status = 404;
    co_return answer;
  }

  // The memory this request's load and conversion hold, reserved stage by stage and given back when it ends.
  MemoryBudget::Reservation memory(memory_);
  RequestScope scope{memory, gone, queue_limit_};
  Image image;
  co_await image.Init(*content, loader_, &scope);
  if (scope.shed) co_return Shed(*queue_limit_);
  // A client that has gone costs nothing more; the stage that saw it has logged it. Its answer is not read.
  if (scope.stopped) {
    answer.status = 400;
    co_return answer;
  }

  Result<std::vector<uint8_t>> webp = co_await image.ToWebP(width, height, fit, compute_, &scope);
  if (scope.shed) co_return Shed(*queue_limit_);
  if (scope.stopped) {
    answer.status = 400;
    co_return answer;
  }
  if (!webp) {
    LogFailure(metrics::Failure::kConvert, webp.error());
    answer.status = 400;
    co_return answer;
  }

  answer.headers = {{"Content-Type", "image/webp"}, {"Cache-Control", "max-age=31536000"}};
  answer.body = std::move(webp).value();
  co_return answer;
}

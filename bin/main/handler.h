// The image request handler: from a request under /img/ to its answer. It parses the path and the query,
// has the reference looked up, lets a fresh Image load the source and converts it to WebP.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/asio.h"

class MysqlConnection;
class ComputePool;
class MemoryBudget;
class CancelSignal;
struct SourceLoader;

struct ImageAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
};

class ImageHandler {
 public:
  // `queue_limit`: limits.queue_seconds (none: requests wait as long as it takes).
  ImageHandler(MysqlConnection& db, const SourceLoader& loader, ComputePool& compute, MemoryBudget& memory,
               std::optional<std::chrono::seconds> queue_limit = {})
      : db_(db), loader_(loader), compute_(compute), memory_(memory), queue_limit_(queue_limit) {}

  // `gone` (may be null) fires when the client closes the connection: the work stops at the next stage.
  asio::awaitable<ImageAnswer> Handle(std::string_view method, std::string_view path,
                                      std::string_view raw_query, CancelSignal* gone = nullptr) const;

 private:
  MysqlConnection& db_;
  const SourceLoader& loader_;
  ComputePool& compute_;
  MemoryBudget& memory_;
  std::optional<std::chrono::seconds> queue_limit_;
};

// One request's source picture: loaded by Init (from the bucket or by download), converted by ToWebP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/image/decode/picture.h"
#include "platform/core/asio.h"
#include "platform/core/result.h"

class ComputePool;
class HttpClient;

// What loading needs from the process: the I/O context of the transfers (bucket clients are made on it per
// load), the shared download client and the pool that runs the decoders.
struct SourceLoader {
  asio::io_context& io;
  HttpClient& downloads;
  ComputePool& compute;
};

struct Image {
  std::optional<Picture> image;  // the decoded still picture, or none
  std::string format;            // "gif", or the name of the decoder that recognised the data
  std::vector<uint8_t> data;     // the raw bytes of a GIF source

  // Loads `content` (an image reference). Reports nothing back: failures are logged and show in the fields.
  asio::awaitable<void> Init(std::string content, const SourceLoader& loader);

  // The WebP file for this picture, resized by `width`, `height` and `fit`.
  asio::awaitable<Result<std::vector<uint8_t>>> ToWebP(int64_t width, int64_t height, std::string fit,
                                                       ComputePool& compute);
};

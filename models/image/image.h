// One request's source picture: loaded by Init (from the bucket or by download), converted by ToWebP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/image/fit.h"
#include "models/picture/picture.h"
#include "platform/core/asio.h"
#include "platform/core/result.h"

class ComputePool;
class HttpClient;
class TransferLoops;
struct RequestScope;

// What loading needs from the process: the loops of the transfers (a bucket client is made per load on
// the quietest), the shared download client and the pool that runs the decoders.
struct SourceLoader {
  TransferLoops& transfers;
  HttpClient& downloads;
  ComputePool& compute;
};

struct Image {
  std::optional<Picture> image;  // the decoded still picture, or none
  std::string format;            // "gif", or the name of the decoder that recognised the data
  std::vector<uint8_t> data;     // the raw bytes of a GIF source
  // With a RequestScope: the body of a still source, decoded by ToWebP on the pool right before its
  // conversion (after the memory for both is reserved from its header), and released once decoded.
  std::string undecoded;

  // Loads `content` (an image reference). Reports nothing back: failures are logged and show in the fields.
  // With a scope the body is reserved as it arrives, the load stops when the client goes (scope->stopped),
  // and a still source is left undecoded for ToWebP.
  asio::awaitable<void> Init(std::string content, const SourceLoader& loader, RequestScope* scope = nullptr);

  // The WebP file for this picture, resized by `width`, `height` and `fit` (the query's, as the handler read
  // them). With a scope, an undecoded source is decoded first, after its decode and conversion are planned
  // and reserved from its header; a client gone meanwhile sets scope->stopped.
  asio::awaitable<Result<std::vector<uint8_t>>> ToWebP(int64_t width, int64_t height, Fit fit,
                                                       ComputePool& compute, RequestScope* scope = nullptr);
};

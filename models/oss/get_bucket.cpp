// The bucket handle from the configuration store, read afresh on every call.
#include <utility>

#include "models/config/config.h"
#include "models/oss/bucket.h"

Bucket GetBucket(asio::io_context& io, std::string bucketName) {
  StorageSettings settings;
  // Stops at the first setting that cannot be read, so its error is the one the handle keeps. The
  // pointers lead into the local `settings`, which is moved away only after the loop.
  for (auto [key, field] :
       {std::pair{"oss.endpoint", &settings.endpoint}, std::pair{"oss.accessID", &settings.access_id},
        std::pair{"oss.accessKey", &settings.access_secret}}) {
    Result<std::string> value = ConfigText(key);
    if (!value) return Bucket(io, value.error());
    *field = std::move(value).value();
  }
  Result<Bucket> bucket = OpenBucket(io, std::move(settings), std::move(bucketName));
  // HandleError does not return, so value() below is reached only with a bucket.
  if (!bucket) HandleError(bucket.error());
  return std::move(bucket).value();
}

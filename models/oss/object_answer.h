// What an answer of the service to an object read means: the object, or the error the answer describes.
#pragma once

#include <string>

#include "models/oss/object_body.h"
#include "platform/http_client/http_client.h"

// The fields of an error the service reported.
struct ServiceError {
  long status_code = 0;
  std::string code;
  std::string message;
  std::string request_id;
  std::string endpoint;
  std::string ec;
};

// oss: service returned error: StatusCode=404, ErrorCode=NoSuchKey, ErrorMessage="...", RequestId=...
// followed by ", Endpoint=..." and ", Ec=..." when those are not empty.
std::string ServiceErrorText(const ServiceError& error);

// 2xx: the body (with the transport's error if it broke off); 300-307: the unfollowed redirect; anything
// else: the error built from the error document, the X-Oss-Err header or the bare status.
Result<ObjectBody> ObjectFromAnswer(HttpResponse answer);

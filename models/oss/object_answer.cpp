/*
 * Sorts an answer by its status: a success becomes an ObjectBody, an unfollowed redirect becomes a
 * plain error, and the rest goes to ErrorFromAnswer. There the details come from the body, or from
 * the X-Oss-Err header when the body is empty, and ServiceErrorText puts them into words. The
 * errors built here carry the HTTP status as their number, so callers need not parse the text.
 */
#include "models/oss/object_answer.h"

#include <strings.h>

#include <string_view>
#include <utility>

#include "models/oss/base64.h"
#include "models/oss/error_document.h"

namespace {

const std::string* FindHeader(const HttpResponse& answer, std::string_view name) {
  for (const HttpHeader& header : answer.headers) {
    // Equal sizes are required first, which keeps strncasecmp within both strings and stops a mere
    // prefix from matching.
    if (header.name.size() == name.size() && strncasecmp(header.name.data(), name.data(), name.size()) == 0) {
      return &header.value;
    }
  }
  return nullptr;
}

std::string HeaderOrEmpty(const HttpResponse& answer, std::string_view name) {
  const std::string* value = FindHeader(answer, name);
  return value != nullptr ? *value : std::string();
}

std::string StatusLine(const HttpResponse& answer) {
  return answer.status_line.empty() ? std::to_string(answer.status) : answer.status_line;
}

Error ServiceFailure(const ServiceError& error) {
  return Error{ServiceErrorText(error), static_cast<int>(error.status_code)};
}

Error ErrorFromAnswer(const HttpResponse& answer) {
  std::string body = answer.body;
  if (body.empty()) {
    if (const std::string* encoded = FindHeader(answer, "X-Oss-Err")) {
      // A header that does not decode leaves the body empty, and the error is then built from the
      // status and the other headers.
      body = Base64Decode(*encoded).value_or(std::string());
    }
  }
  const std::string request_id = HeaderOrEmpty(answer, "X-Oss-Request-Id");
  if (body.empty()) {
    return ServiceFailure(
        ServiceError{answer.status, "", "", request_id, "", HeaderOrEmpty(answer, "X-Oss-Ec")});
  }
  // The request id comes from the header even when the document has one, while Endpoint and Ec are
  // taken from the document alone.
  if (std::optional<ErrorDocument> document = ParseErrorDocument(body)) {
    return ServiceFailure(ServiceError{answer.status, std::move(document->code), std::move(document->message),
                                       request_id, std::move(document->endpoint), std::move(document->ec)});
  }
  // Only the wording depends on the range: 404 gives the first text, 506 the second.
  std::string text = answer.status >= 400 && answer.status <= 505
                         ? "oss: service returned invalid response body, status = "
                         : "unknown response body, status = ";
  text += StatusLine(answer) + ", RequestId = " + request_id;
  if (const std::string* ec = FindHeader(answer, "X-Oss-Ec")) text += ", ec = " + *ec;
  return Error{std::move(text), static_cast<int>(answer.status)};
}

}  // namespace

std::string ServiceErrorText(const ServiceError& error) {
  std::string text = "oss: service returned error: StatusCode=" + std::to_string(error.status_code) +
                     ", ErrorCode=" + error.code + ", ErrorMessage=\"" + error.message +
                     "\", RequestId=" + error.request_id;
  if (!error.endpoint.empty()) text += ", Endpoint=" + error.endpoint;
  if (!error.ec.empty()) text += ", Ec=" + error.ec;
  return text;
}

Result<ObjectBody> ObjectFromAnswer(HttpResponse answer) {
  if (answer.status >= 200 && answer.status <= 299) {
    // A body that broke off still counts as a success here; the caller must look at the error
    // stored beside the bytes.
    return ObjectBody{std::move(answer.body), std::move(answer.body_error)};
  }
  // 308 and above are not treated as redirects and go on to the error path.
  if (answer.status >= 300 && answer.status <= 307) {
    return Error{"oss: service returned " + std::to_string(answer.status) + "," + StatusLine(answer),
                 static_cast<int>(answer.status)};
  }
  // The error is read from the whole body; a body that broke off is reported as such.
  if (answer.body_error) return *answer.body_error;
  return ErrorFromAnswer(answer);
}

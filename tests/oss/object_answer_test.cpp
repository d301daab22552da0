/*
 * Hands ObjectFromAnswer responses built in memory and checks which of its outcomes each one
 * gives: an object, an object with a read error, or an error whose wording depends on status, body
 * and headers. The error forms sit in one table whose loop compares the whole text, so separators
 * and empty fields count too.
 */
#include "models/oss/object_answer.h"

#include <gtest/gtest.h>

#include "models/oss/base64.h"

namespace {

// The request id in here differs from the RID of the headers, so the expected texts show which
// source was used. The 308 row has no such header and expects an empty RequestId, not DOC-RID.
const char kNoSuchKey[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code>"
    "<Message>The specified key does not exist.</Message><RequestId>DOC-RID</RequestId>"
    "<HostId>b.example.com</HostId><EC>0026-00000001</EC></Error>";

// Leaves body_error unset, meaning the body arrived whole; a test of a broken transfer sets it
// afterwards.
HttpResponse Answer(long status, std::string status_line, std::vector<HttpHeader> headers,
                    std::string body = "") {
  HttpResponse answer;
  answer.status = status;
  answer.status_line = std::move(status_line);
  answer.headers = std::move(headers);
  answer.body = std::move(body);
  return answer;
}

TEST(ObjectFromAnswer, SuccessGivesTheBodyAndABrokenStreamKeepsItsBytes) {
  Result<ObjectBody> whole = ObjectFromAnswer(Answer(200, "200 OK", {}, "bytes"));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->bytes, "bytes");
  EXPECT_FALSE(whole->read_error.has_value());

  HttpResponse cut = Answer(206, "206 Partial Content", {}, "by");
  cut.body_error = Error{"transfer closed with 3 bytes remaining to read"};
  Result<ObjectBody> partial = ObjectFromAnswer(cut);
  // A success status stays a success when the stream breaks, so a caller has to look at read_error
  // as well as ok() to know whether the bytes are complete.
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->bytes, "by");
  ASSERT_TRUE(partial->read_error.has_value());
  EXPECT_EQ(partial->read_error->text, "transfer closed with 3 bytes remaining to read");
}

TEST(ObjectFromAnswer, ErrorTextForms) {
  const std::string rid_doc = Base64Encode(kNoSuchKey);
  struct Case {
    const char* what;
    HttpResponse answer;
    std::string text;
  };
  // The rows pin down the order of the choices. 300 and 304 report the status line even over a
  // readable document, while 308 is parsed. An empty body falls back to X-Oss-Err, and if that
  // fails too, code and message stay empty. A body that is no document gets one wording for 502
  // and 505 and another for 508. Header names match in either case. An absent X-Oss-Ec leaves the
  // ec part out, as in the 505 row, but the empty one of the 508 row still prints it.
  const Case cases[] = {
      {"error document; the request id comes from the header",
       Answer(404, "404 Not Found", {{"x-oss-request-id", "RID"}}, kNoSuchKey),
       "oss: service returned error: StatusCode=404, ErrorCode=NoSuchKey, "
       "ErrorMessage=\"The specified key does not exist.\", RequestId=RID, Ec=0026-00000001"},
      {"endpoint and ec when present",
       Answer(403, "403 Forbidden", {},
              "<Error><Code>AccessDenied</Code><Message>m</Message><Endpoint>oss-x.example.com</Endpoint>"
              "</Error>"),
       "oss: service returned error: StatusCode=403, ErrorCode=AccessDenied, ErrorMessage=\"m\", RequestId=, "
       "Endpoint=oss-x.example.com"},
      {"empty body: X-Oss-Err stands in",
       Answer(403, "403 Forbidden", {{"X-Oss-Request-Id", "RID"}, {"X-Oss-Err", rid_doc}}),
       "oss: service returned error: StatusCode=403, ErrorCode=NoSuchKey, "
       "ErrorMessage=\"The specified key does not exist.\", RequestId=RID, Ec=0026-00000001"},
      {"undecodable X-Oss-Err: the status and headers alone",
       Answer(403, "403 Forbidden",
              {{"X-Oss-Request-Id", "RID"}, {"X-Oss-Err", "%zz%"}, {"X-Oss-Ec", "0003-1"}}),
       "oss: service returned error: StatusCode=403, ErrorCode=, ErrorMessage=\"\", RequestId=RID, "
       "Ec=0003-1"},
      {"empty body without headers", Answer(503, "503 Service Unavailable", {}),
       "oss: service returned error: StatusCode=503, ErrorCode=, ErrorMessage=\"\", RequestId="},
      {"304 not followed", Answer(304, "304 Not Modified", {{"X-Oss-Request-Id", "RID"}}),
       "oss: service returned 304,304 Not Modified"},
      {"300 not followed", Answer(300, "300 Multiple Choices", {}, kNoSuchKey),
       "oss: service returned 300,300 Multiple Choices"},
      {"308 is read like any other status", Answer(308, "308 Permanent Redirect", {}, kNoSuchKey),
       "oss: service returned error: StatusCode=308, ErrorCode=NoSuchKey, "
       "ErrorMessage=\"The specified key does not exist.\", RequestId=, Ec=0026-00000001"},
      {"not a document, 4xx/5xx",
       Answer(502, "502 Bad Gateway", {{"X-Oss-Request-Id", "RID"}, {"X-Oss-Ec", "0001-502"}},
              "<html>no</html>"),
       "oss: service returned invalid response body, status = 502 Bad Gateway, RequestId = RID, ec = "
       "0001-502"},
      {"not a document, 505", Answer(505, "505 HTTP Version Not Supported", {}, "text"),
       "oss: service returned invalid response body, status = 505 HTTP Version Not Supported, RequestId = "},
      {"not a document, other status", Answer(508, "508 Loop Detected", {{"X-Oss-Ec", ""}}, "text"),
       "unknown response body, status = 508 Loop Detected, RequestId = , ec = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<ObjectBody> object = ObjectFromAnswer(c.answer);
    // Stops the test at the first row that succeeds, because the lines below read error().
    ASSERT_FALSE(object.ok());
    EXPECT_EQ(object.error().text, c.text);
    // The code is the HTTP status in every form, so 304 gives 304 even though its text has no
    // StatusCode field.
    EXPECT_EQ(object.error().code, c.answer.status);
  }
}

TEST(ObjectFromAnswer, AnErrorBodyThatBrokeOffGivesTheReadError) {
  // The body ends inside a tag and could not be parsed. The read error is reported in place of the
  // invalid body text, and unlike the 206 case no partial object is returned.
  HttpResponse answer = Answer(500, "500 Internal Server Error", {}, "<Error><Co");
  answer.body_error = Error{"connection reset"};
  Result<ObjectBody> object = ObjectFromAnswer(answer);
  ASSERT_FALSE(object.ok());
  EXPECT_EQ(object.error().text, "connection reset");
}

}  // namespace

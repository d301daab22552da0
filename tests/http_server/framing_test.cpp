// Where a request's body ends: every Transfer-Encoding the listener cannot frame for certain is refused and
// the connection closed, so the bytes after it are never read as a request of their own.
#include <string>

#include "tests/http_server/server_fixture.h"

// Each case sends the request under test and a whole GET in one go, so the fate of the GET shows
// where the listener thought the first body ended. A framed body is followed by a second answer; a
// refused one by a single error, then the close.
TEST_F(ServerTest, TransferEncodingIsFramedOrRefusedAndNothingIsSmuggled) {
  struct Case {
    std::string name;
    std::string fields;
    std::string body;
    int status;  // of the first request; 200 means it was framed and the next one is answered too
    // Last and with a default, so a row of four values gets HTTP/1.1 and only the HTTP/1.0 rows
    // spell out a fifth.
    std::string request_line = "POST /img/first HTTP/1.1";
  };
  // One chunk of five bytes, then the zero chunk and the blank line that end the body, 15 bytes in
  // all. The gzip rows send these same bytes although they are not gzip data, so a 200 there is
  // about framing alone, not decompression.
  const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
  const Case cases[] = {
      {"chunked", "Transfer-Encoding: chunked\r\n", chunks, 200},
      {"gzip before chunked", "Transfer-Encoding: gzip, chunked\r\n", chunks, 200},
      {"the list in two fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", chunks, 200},
      {"names in any case, an alias", "Transfer-Encoding: X-GZIP ,Chunked\r\n", chunks, 200},
      {"empty elements", "Transfer-Encoding: , deflate,,chunked\r\n", chunks, 200},

      {"gzip alone", "Transfer-Encoding: gzip\r\n", chunks, 400},
      {"chunked before gzip", "Transfer-Encoding: chunked, gzip\r\n", chunks, 400},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", chunks, 400},
      {"chunked in two fields", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunks, 400},
      {"chunked with a parameter", "Transfer-Encoding: chunked;ext=1\r\n", chunks, 400},
      {"empty", "Transfer-Encoding: \r\n", chunks, 400},
      {"commas only", "Transfer-Encoding: , ,\r\n", chunks, 400},
      {"not a list of names", "Transfer-Encoding: gzip chunked\r\n", chunks, 400},
      {"identity", "Transfer-Encoding: identity\r\n", chunks, 501},
      {"unknown before chunked", "Transfer-Encoding: foo, chunked\r\n", chunks, 501},
      {"length, then coding", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", chunks, 400},
      {"coding, then length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", chunks, 400},
      {"gzip and a length", "Transfer-Encoding: gzip\r\nContent-Length: 5\r\n", "hello", 400},
      {"HTTP/1.0 chunked", "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n", chunks, 400,
       "POST /img/first HTTP/1.0"},
      {"HTTP/1.0 gzip", "Connection: keep-alive\r\nTransfer-Encoding: gzip\r\n", chunks, 400,
       "POST /img/first HTTP/1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One listener serves all the rows and its record of requests keeps growing, so each row
    // compares with the count before it.
    const size_t seen_before = Seen().size();
    RawClient client(port());
    // The fields bring their own line ends, so the single CRLF after them is the blank line that
    // closes the head.
    client.Send(c.request_line + "\r\nHost: a\r\n" + c.fields + "\r\n" + c.body +
                "GET /img/second HTTP/1.1\r\nHost: a\r\n\r\n");
    auto first = client.Read();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(first->body, "handled POST /img/first");
      auto second = client.Read();
      ASSERT_TRUE(second.has_value());
      EXPECT_EQ(second->body, "handled GET /img/second");
      EXPECT_EQ(Seen().size(), seen_before + 2);
    } else {
      EXPECT_EQ(first->Header("connection"), "close");
      std::string rest;
      // True only if the server closed the connection; a connection left open would run into the
      // receive timeout and give false.
      EXPECT_TRUE(client.ReadToEnd(rest));
      EXPECT_EQ(rest, "");  // the bytes after the refused head got no answer
      // Neither request may reach the handler, not even the refused one.
      EXPECT_EQ(Seen().size(), seen_before);
    }
  }
}

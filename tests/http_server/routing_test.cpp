// The listener's routing table, through real sockets.
#include "tests/http_server/server_fixture.h"

namespace {

// One request with the whole answer expected for it. The header columns are compared even when "",
// so an unexpected Location or Content-Type fails the row.
struct RouteCase {
  std::string method;
  std::string target;
  int status;
  std::string location;      // expected Location ("" = none)
  std::string content_type;  // expected Content-Type ("" = none)
  std::string body;
  bool handled;  // reached the handler
};

}  // namespace

// Sends each row on a connection of its own and checks the answer as well as whether the handler
// ran. The rows also fix which rule comes first: a path that needs cleaning is redirected even
// when the clean one lies outside /img/, as "/x/../b" does, and a 404 is left for paths that are
// already clean.
TEST_F(ServerTest, RoutingTable) {
  const std::string k404 = "404 page not found\n";
  const std::string kText = "text/plain; charset=utf-8";
  const std::string kHtml = "text/html; charset=utf-8";
  // The link goes in as given, so a row must pass it already HTML-escaped, while its Location
  // column holds the unescaped form.
  auto moved = [](const std::string& href) { return "<a href=\"" + href + "\">Moved Permanently</a>.\n"; };
  // "//img" goes straight to "/img/", with the cleaning and the added slash in one redirect.
  // CONNECT paths are not cleaned, so "/img/../img/a" reaches the handler as it is, yet "/img"
  // still gains its slash. The HTML body comes with GET redirects only; the POST, PUT and CONNECT
  // rows expect neither body nor Content-Type.
  const RouteCase cases[] = {
      {"OPTIONS", "*", 200, "", "", "", false},
      {"GET", "/", 404, "", kText, k404, false},
      {"GET", "/favicon.ico", 404, "", kText, k404, false},
      {"GET", "/IMG/ad/12.jpg", 404, "", kText, k404, false},
      {"GET", "/imgx", 404, "", kText, k404, false},
      {"DELETE", "/other", 404, "", kText, k404, false},
      {"GET", "/img", 301, "/img/", kHtml, moved("/img/"), false},
      {"GET", "/img?width=10", 301, "/img/?width=10", kHtml, moved("/img/?width=10"), false},
      {"GET", "//img", 301, "/img/", kHtml, moved("/img/"), false},
      {"GET", "/img/ad/../ad/12.jpg", 301, "/img/ad/12.jpg", kHtml, moved("/img/ad/12.jpg"), false},
      {"GET", "//img/ad/12.jpg", 301, "/img/ad/12.jpg", kHtml, moved("/img/ad/12.jpg"), false},
      {"GET", "/img/./ad//12.jpg?fit=inside", 301, "/img/ad/12.jpg?fit=inside", kHtml,
       moved("/img/ad/12.jpg?fit=inside"), false},
      // The cleaned path is escaped again; the query goes on as it came; the link is HTML-escaped.
      {"GET", "/x/../a%20b%3Fc", 301, "/a%20b%3Fc", kHtml, moved("/a%20b%3Fc"), false},
      {"GET", "/x/../b&c'd?q=<1>&r", 301, "/b&c'd?q=<1>&r", kHtml, moved("/b&amp;c&#39;d?q=&lt;1&gt;&amp;r"),
       false},
      {"POST", "/img", 301, "/img/", "", "", false},
      {"PUT", "/img//a", 301, "/img/a", "", "", false},
      {"GET", "http://elsewhere.example/img/../x?y", 301, "/x?y", kHtml, moved("/x?y"), false},
      {"GET", "/img/", 200, "", "text/plain", "handled GET /img/", true},
      {"GET", "/img/ad/12.jpg", 200, "", "text/plain", "handled GET /img/ad/12.jpg", true},
      {"GET", "/img/a%2F..%2Fb", 301, "/img/b", kHtml, moved("/img/b"), false},  // decoded path compared
      {"GET", "http://elsewhere.example/img/ad/1.jpg", 200, "", "text/plain", "handled GET /img/ad/1.jpg",
       true},
      {"CONNECT", "/img/../img/a", 200, "", "text/plain", "handled CONNECT /img/../img/a", true},
      {"CONNECT", "/img", 301, "/img/", "", "", false},
      {"CONNECT", "example.com:443", 404, "", kText, k404, false},
  };
  // Running total of the rows that should have reached the handler, as the fixture's record is
  // never emptied between rows.
  size_t handled = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto response = Exchange(c.method + " " + c.target + " HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->Header("location"), c.location);
    EXPECT_EQ(response->Header("content-type"), c.content_type);
    EXPECT_EQ(response->body, c.body);
    if (c.status == 404) {
      EXPECT_EQ(response->Header("x-content-type-options"), "nosniff");
    }
    // Holds for empty bodies too, where the header must be present and say 0.
    EXPECT_EQ(response->Header("content-length"), std::to_string(c.body.size()));
    EXPECT_FALSE(response->Header("date").empty());
    if (c.handled) ++handled;
    // Compared after every row, so a redirect or 404 that also ran the handler fails at that row
    // instead of being hidden in a final sum.
    EXPECT_EQ(Seen().size(), handled);
  }
}

// The asterisk target is answered with 200 for OPTIONS; the other methods tried here get a bare
// 400. What happens to the connection afterwards depends on the protocol version, so both versions
// are tried.
TEST_F(ServerTest, StarWithAnotherMethodIsRefusedAndClosesOnHttp11) {
  RawClient client(port());
  client.Send("GET * HTTP/1.1\r\nHost: a\r\n\r\n");
  auto response = client.Read();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 400);
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(response->Header("connection"), "close");
  std::string rest;
  EXPECT_TRUE(client.ReadToEnd(rest));
  EXPECT_EQ(rest, "");

  // HTTP/1.0 keep-alive is not cut by it.
  RawClient old(port());
  // Both requests go out together, so the second answer can arrive only if the 400 left the
  // connection open.
  old.Send("DELETE * HTTP/1.0\r\nConnection: keep-alive\r\n\r\nOPTIONS * HTTP/1.0\r\n\r\n");
  auto first = old.Read();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->status, 400);
  auto second = old.Read();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->status, 200);
}

// The HEAD answers are read with Read(true), because their Content-Length counts a body that is
// not sent; a plain Read would take that many bytes from the answer behind it.
TEST_F(ServerTest, HeadGetsStatusAndHeadersWithoutBody) {
  RawClient client(port());
  // Three answers on one connection: if a HEAD answer carried a body, the next one would not parse.
  client.Send(
      "HEAD /img/x HTTP/1.1\r\nHost: a\r\n\r\nHEAD /nothing HTTP/1.1\r\nHost: a\r\n\r\n"
      "HEAD /img HTTP/1.1\r\nHost: a\r\n\r\nGET /img/x HTTP/1.1\r\nHost: a\r\n\r\n");
  auto handled = client.Read(true);
  ASSERT_TRUE(handled.has_value());
  EXPECT_EQ(handled->status, 200);
  // The length is that of the body the handler set, 19 for "handled HEAD /img/x", although none of
  // it is sent.
  EXPECT_EQ(handled->Header("content-length"), std::to_string(std::string("handled HEAD /img/x").size()));
  EXPECT_EQ(handled->Header("content-type"), "text/plain");
  auto missing = client.Read(true);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 404);
  // The 404 text with its newline is also 19 bytes long.
  EXPECT_EQ(missing->Header("content-length"), "19");
  auto moved = client.Read(true);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->status, 301);
  // HEAD gets the Content-Type a GET redirect has, unlike the POST and PUT rows of the routing
  // table.
  EXPECT_EQ(moved->Header("content-type"), "text/html; charset=utf-8");
  // The GET comes last and has a body, which shows that the three answers before it were cut off
  // at the right places.
  auto get = client.Read();
  ASSERT_TRUE(get.has_value());
  EXPECT_EQ(get->body, "handled GET /img/x");
}

// Four requests, of which two have a semicolon in the query. The second of these is outside /img/,
// so the warning must not depend on the handler being reached.
TEST_F(ServerTest, SemicolonInTheQueryIsWarnedAboutAfterHandling) {
  const std::string warning =
      "http: URL query contains semicolon, which is no longer a supported separator; parts of the query may "
      "be "
      "stripped when parsed";
  // These check only that an answer came back, whatever its status.
  ASSERT_TRUE(Exchange("GET /img/ad/12.jpg?width=300;height=200 HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(Exchange("GET /elsewhere?a;b HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(Exchange("GET /img/ad/12.jpg?width=300&height=200 HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(Exchange("GET /img/a;b HTTP/1.1\r\nHost: a\r\n\r\n"));  // in the path: no warning
  const std::string log = log_.Text();
  size_t count = 0;
  for (size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) {
    ++count;
    // The entry is a log line of its own: "YYYY/MM/DD HH:MM:SS " then the warning.
    const size_t line_start = log.rfind('\n', at) == std::string::npos ? 0 : log.rfind('\n', at) + 1;
    // The date takes 10 characters, the time 8 and the two spaces 2, so the warning must start at
    // column 20 with nothing else before it.
    EXPECT_EQ(at - line_start, 20u) << log;
  }
  // One entry for each of the first two requests; neither the "&" query nor the semicolon in the
  // path adds one.
  EXPECT_EQ(count, 2u) << log;
}

/*
 * Feeds literal XML and Base64 text to the parser and the codec and compares the results with
 * values worked out by hand. Refused input comes back as an empty optional, so the parser tests
 * assert has_value() before they read a field.
 */
#include "models/oss/error_document.h"

#include <gtest/gtest.h>

#include "models/oss/base64.h"

namespace {

TEST(ParseErrorDocument, ReadsTheFieldsOfTheServiceDocument) {
  std::optional<ErrorDocument> document = ParseErrorDocument(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- from the service -->\n"
      "<Error xmlns=\"http://doc.oss\">\n  <Code>NoSuchKey</Code>\n"
      "  <Message>The key &quot;a&amp;b&quot; &#x4E2D;&#25991; <![CDATA[<raw>]]></Message>\n"
      "  <RequestId>RID</RequestId><HostId>b.example.com</HostId><Key>k</Key>\n"
      "  <Endpoint>oss.example.com</Endpoint><EC>0026-00000001</EC>\n</Error>\ntrailing text is ignored <");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document->code, "NoSuchKey");
  // &#x4E2D; and &#25991; (0x6587) each become three UTF-8 bytes, and the CDATA section gives
  // <raw> as text, not as a tag.
  EXPECT_EQ(document->message, "The key \"a&b\" \xe4\xb8\xad\xe6\x96\x87 <raw>");
  EXPECT_EQ(document->request_id, "RID");
  EXPECT_EQ(document->host_id, "b.example.com");
  EXPECT_EQ(document->endpoint, "oss.example.com");
  EXPECT_EQ(document->ec, "0026-00000001");
}

TEST(ParseErrorDocument, SkipsNestedAndUnknownMarkup) {
  std::optional<ErrorDocument> document = ParseErrorDocument(
      "<oss:Error a='1'><Code>A<i>ignored</i>B</Code><Detail><Code>inner</Code></Detail>"
      "<Message/><EC>1</EC><EC>2</EC></oss:Error>");
  ASSERT_TRUE(document.has_value());
  // Only text directly inside Code counts: A and B join around the skipped element, and the Code
  // nested in Detail changes nothing.
  EXPECT_EQ(document->code, "AB");
  EXPECT_EQ(document->message, "");
  // When a field is repeated, the last one wins.
  EXPECT_EQ(document->ec, "2");
  EXPECT_TRUE(ParseErrorDocument("<Error/>").has_value());
}

// One broken rule per entry, such as a wrong root, an unclosed element, an unknown entity, a bare
// ampersand, a reference to NUL or a byte that is not UTF-8.
TEST(ParseErrorDocument, RefusesWhatIsNotAnErrorDocument) {
  const char* cases[] = {
      "",
      "Bad Gateway",
      "<html><body>502</body></html>",
      "<Error><Code>x</Error>",
      "<Error><Code>x</Code>",
      "<Error><Code>&bogus;</Code></Error>",
      "<Error><Code>a & b</Code></Error>",
      "<Error><Code>&#0;</Code></Error>",
      "<Error attr=unquoted></Error>",
      "<Error><!-- a -- b --></Error>",
      "<?xml version=\"1.0\" encoding=\"GBK\"?><Error></Error>",
      "<Error><Code>\xff</Code></Error>",
      "</Error>",
      "<1Error></1Error>",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseErrorDocument(text).has_value());
  }
}

TEST(Base64, RoundTripsAndRefusesMalformedText) {
  EXPECT_EQ(Base64Encode("<Error/>"), "PEVycm9yLz4=");
  EXPECT_EQ(Base64Decode("PEVycm9yLz4="), "<Error/>");
  EXPECT_EQ(Base64Decode("YWI="), "ab");
  EXPECT_EQ(Base64Decode("YQ=="), "a");
  EXPECT_EQ(Base64Decode(""), "");
  // In order: padding missing, padding inside, foreign characters, a space, padding alone, and
  // data after the padding.
  for (const char* bad : {"YWI", "Y=Q=", "%not*base64%", "YW I=", "====", "YQ==YQ=="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Base64Decode(bad).has_value());
  }
}

}  // namespace

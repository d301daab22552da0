/*
 * Reads an XML error document in one forward pass, without building a tree. Tokenizer cuts the
 * text into start tags, end tags and decoded text, and passes over comments, processing
 * instructions and directives. ParseErrorDocument pulls these tokens, keeps a stack of open
 * elements and appends text to the ErrorDocument field that the current child of the root selects.
 * Malformed input met before the root closes makes the whole result nullopt, so a caller never
 * gets a half-filled document.
 */
#include "models/oss/error_document.h"

#include <cstdint>
#include <vector>

#include "platform/core/utf8.h"

namespace {

enum class TokenKind { kText, kStart, kEnd, kEndOfInput, kBroken };

// `name` is set for start and end tags, `text` for kText; a self-closing tag is a single kStart
// with no kEnd to follow.
struct Token {
  TokenKind kind = TokenKind::kBroken;
  std::string name;  // raw element name, prefix included
  bool self_closing = false;
  std::string text;
};

Token TokenOf(TokenKind kind) {
  Token token;
  token.kind = kind;
  return token;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Bytes from 0x80 up count as name characters, so a multi-byte UTF-8 letter is scanned byte by
// byte without decoding.
bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Characters XML allows: tab, line feed, carriage return, U+0020 and above except surrogates, FFFE, FFFF.
bool AllowedCodePoint(uint32_t code) {
  return code == 0x09 || code == 0x0a || code == 0x0d || (code >= 0x20 && code <= 0xd7ff) ||
         (code >= 0xe000 && code <= 0xfffd) || (code >= 0x10000 && code <= 0x10ffff);
}

// Well-formed UTF-8 made of allowed characters.
bool ValidText(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    const size_t length = DecodeUtf8(text, i, code);
    // A length of 0 is taken as malformed UTF-8; going on with it would leave `i` where it is and
    // loop forever.
    if (length == 0 || !AllowedCodePoint(code)) return false;
    i += length;
  }
  return true;
}

// Undoes the predefined entities and character references; nullopt for anything else after "&".
std::optional<std::string> DecodeEntities(std::string_view raw) {
  // This covers only the raw bytes; a character written as a reference appears later and gets its
  // own check below.
  if (!ValidText(raw)) return std::nullopt;
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    size_t semicolon = raw.find(';', i);
    if (semicolon == std::string_view::npos) return std::nullopt;
    std::string_view name = raw.substr(i + 1, semicolon - i - 1);
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "apos") {
      out += '\'';
    } else if (name == "quot") {
      out += '"';
    } else if (name.size() >= 2 && name[0] == '#') {
      // For "&#x41;" the name is "#x41", the digits are "41" and the code is 4 * 16 + 1 = 65, "A".
      // Only a lowercase "x" marks hexadecimal.
      bool hex = name[1] == 'x';
      std::string_view digits = name.substr(hex ? 2 : 1);
      // Eight digits always fit 32 bits (ffffffff at most); a longer run could wrap around to an
      // allowed character.
      if (digits.empty() || digits.size() > 8) return std::nullopt;
      uint32_t code = 0;
      for (char c : digits) {
        int value;
        if (c >= '0' && c <= '9') {
          value = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          value = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          value = c - 'A' + 10;
        } else {
          return std::nullopt;
        }
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(value);
      }
      if (!AllowedCodePoint(code)) return std::nullopt;
      AppendUtf8(out, code);
    } else {
      return std::nullopt;
    }
    // The loop's ++i then steps past the semicolon. Decoded output is not scanned again, so
    // "&amp;lt;" becomes "&lt;" and not "<".
    i = semicolon;
  }
  return out;
}

// "a:Error" gives "Error"; a name that starts or ends with its colon is returned whole, so the
// result is not empty for a non-empty name.
std::string_view LocalName(std::string_view name) {
  size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == name.size()) return name;
  return name.substr(colon + 1);
}

// Holds a view, so the text must outlive the tokenizer. Every method works from the shared pos_
// and moves it forward; after kBroken the position has no defined meaning and reading must stop.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : s_(text) {}

  // Skipped markup goes round the loop, while text and tags return. The tests for "<!--" and
  // "<![CDATA[" must precede the one for "<!", which would match both.
  Token Next() {
    for (;;) {
      if (pos_ >= s_.size()) return TokenOf(TokenKind::kEndOfInput);
      if (s_[pos_] != '<') return TextUntilMarkup();
      std::string_view rest = s_.substr(pos_);
      if (rest.starts_with("<?")) {
        if (!SkipProcessingInstruction()) return Broken();
      } else if (rest.starts_with("<!--")) {
        if (!SkipComment()) return Broken();
      } else if (rest.starts_with("<![CDATA[")) {
        // 9 is the length of "<![CDATA[". The content is taken as it stands, so "&lt;" stays four
        // characters here, but its characters must still be allowed ones.
        size_t end = s_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) return Broken();
        Token token = TokenOf(TokenKind::kText);
        token.text = std::string(s_.substr(pos_ + 9, end - pos_ - 9));
        pos_ = end + 3;
        if (!ValidText(token.text)) return Broken();
        return token;
      } else if (rest.starts_with("<!")) {
        if (!SkipDirective()) return Broken();
      } else if (rest.starts_with("</")) {
        return EndTag();
      } else {
        return StartTag();
      }
    }
  }

 private:
  static Token Broken() { return TokenOf(TokenKind::kBroken); }

  // Text and CDATA next to each other come out as separate tokens, which is why the parser appends
  // instead of assigning.
  Token TextUntilMarkup() {
    size_t end = s_.find('<', pos_);
    if (end == std::string_view::npos) end = s_.size();
    std::optional<std::string> text = DecodeEntities(s_.substr(pos_, end - pos_));
    pos_ = end;
    if (!text) return Broken();
    Token token = TokenOf(TokenKind::kText);
    token.text = std::move(*text);
    return token;
  }

  bool ReadName(std::string& name) {
    size_t start = pos_;
    if (pos_ >= s_.size() || !IsNameStart(s_[pos_])) return false;
    while (pos_ < s_.size() && IsNameChar(s_[pos_])) ++pos_;
    name = std::string(s_.substr(start, pos_ - start));
    size_t colons = 0;
    for (char c : name) colons += c == ':';
    // One colon may separate a prefix; "a:b:c" is refused.
    return colons <= 1;
  }

  void SkipSpace() {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
  }

  // <?target ...?>; an XML declaration must not name an encoding other than UTF-8.
  bool SkipProcessingInstruction() {
    size_t end = s_.find("?>", pos_ + 2);
    if (end == std::string_view::npos) return false;
    std::string_view body = s_.substr(pos_ + 2, end - pos_ - 2);
    pos_ = end + 2;
    // Only a target of exactly "xml" is the declaration; "xml-stylesheet" is skipped like other
    // instructions.
    if (!body.starts_with("xml") || (body.size() > 3 && !IsSpace(body[3]))) return true;
    size_t at = body.find("encoding");
    if (at == std::string_view::npos) return true;
    size_t quote = body.find_first_of("\"'", at);
    if (quote == std::string_view::npos) return false;
    size_t close = body.find(body[quote], quote + 1);
    if (close == std::string_view::npos) return false;
    std::string encoding(body.substr(quote + 1, close - quote - 1));
    for (char& c : encoding) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return encoding.empty() || encoding == "utf-8";
  }

  bool SkipComment() {
    // The search starts after "<!--", so the opening dashes cannot close the comment. The first
    // "--" found must be the end, as XML forbids it inside a comment.
    size_t dashes = s_.find("--", pos_ + 4);
    if (dashes == std::string_view::npos || dashes + 2 >= s_.size() || s_[dashes + 2] != '>') return false;
    pos_ = dashes + 3;
    return true;
  }

  // <!DOCTYPE ...> and the like, with quoted parts and nested angle brackets.
  bool SkipDirective() {
    // In <!DOCTYPE a [<!ENTITY b "c>">]> the inner "<" raises depth to 1, the quoted ">" is
    // ignored, the next one lowers depth to 0 and the last ends the directive. Declared entities
    // are not recorded, so a later "&b;" still fails to decode.
    int depth = 0;
    char quote = 0;
    for (size_t i = pos_ + 2; i < s_.size(); ++i) {
      char c = s_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        ++depth;
      } else if (c == '>') {
        if (depth == 0) {
          pos_ = i + 1;
          return true;
        }
        --depth;
      }
    }
    return false;
  }

  Token EndTag() {
    pos_ += 2;
    Token token = TokenOf(TokenKind::kEnd);
    if (!ReadName(token.name)) return Broken();
    SkipSpace();
    if (pos_ >= s_.size() || s_[pos_] != '>') return Broken();
    ++pos_;
    return token;
  }

  // Attributes are checked for form and then dropped; no token carries them.
  Token StartTag() {
    ++pos_;
    Token token = TokenOf(TokenKind::kStart);
    if (!ReadName(token.name)) return Broken();
    for (;;) {
      SkipSpace();
      if (pos_ >= s_.size()) return Broken();
      if (s_[pos_] == '>') {
        ++pos_;
        return token;
      }
      if (s_[pos_] == '/') {
        if (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '>') return Broken();
        pos_ += 2;
        token.self_closing = true;
        return token;
      }
      std::string attribute;
      if (!ReadName(attribute)) return Broken();
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '=') return Broken();
      ++pos_;
      SkipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) return Broken();
      char quote = s_[pos_++];
      size_t close = s_.find(quote, pos_);
      if (close == std::string_view::npos) return Broken();
      std::string_view value = s_.substr(pos_, close - pos_);
      // Decoded only to learn whether the value is well-formed; the result is thrown away.
      if (value.find('<') != std::string_view::npos || !DecodeEntities(value)) return Broken();
      pos_ = close + 1;
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// The pointer leads into `document`, so it holds only while that object stays in place. Names
// match by exact case.
std::string* FieldOf(ErrorDocument& document, std::string_view local_name) {
  if (local_name == "Code") return &document.code;
  if (local_name == "Message") return &document.message;
  if (local_name == "RequestId") return &document.request_id;
  if (local_name == "HostId") return &document.host_id;
  if (local_name == "Endpoint") return &document.endpoint;
  if (local_name == "EC") return &document.ec;
  return nullptr;
}

}  // namespace

std::optional<ErrorDocument> ParseErrorDocument(std::string_view text) {
  Tokenizer tokens(text);
  Token token;
  // Text, comments and declarations before the root are passed over.
  do {
    token = tokens.Next();
    if (token.kind == TokenKind::kEnd || token.kind == TokenKind::kEndOfInput ||
        token.kind == TokenKind::kBroken) {
      return std::nullopt;
    }
  } while (token.kind != TokenKind::kStart);
  if (LocalName(token.name) != "Error") return std::nullopt;

  ErrorDocument document;
  if (token.self_closing) return document;
  // Raw names of the open elements, so the size is the depth: 1 inside the root, 2 inside one of
  // its children.
  std::vector<std::string> open{token.name};
  std::string* field = nullptr;  // the field that the open child of the root fills
  for (;;) {
    token = tokens.Next();
    switch (token.kind) {
      case TokenKind::kText:
        // Only text directly inside a child counts: <Code>a<b>x</b>c</Code> gives "ac".
        if (field != nullptr && open.size() == 2) *field += token.text;
        break;
      case TokenKind::kStart:
        if (open.size() == 1) {
          field = FieldOf(document, LocalName(token.name));
          if (field != nullptr) field->clear();  // a repeated element replaces the earlier one
        }
        if (!token.self_closing) {
          open.push_back(std::move(token.name));
        } else if (open.size() == 1) {
          field = nullptr;
        }
        break;
      case TokenKind::kEnd:
        // Compared with the prefix included. The stack is never empty here, because closing the
        // root returns at once.
        if (token.name != open.back()) return std::nullopt;
        open.pop_back();
        if (open.empty()) return document;
        if (open.size() == 1) field = nullptr;
        break;
      case TokenKind::kEndOfInput:
      case TokenKind::kBroken:
        return std::nullopt;
    }
  }
}

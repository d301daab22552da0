// The character classes of URIs (RFC 3986, section 2 and appendix A), shared by the listener's paths, the
// bucket client's endpoint and its object keys. Bytes of 0x80 and above belong to none of them.
#pragma once

constexpr bool IsUriAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsUriDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsUriAlnum(char c) { return IsUriAlpha(c) || IsUriDigit(c); }

// unreserved = ALPHA / DIGIT / "-" / "." / "_" / "~"
constexpr bool IsUnreserved(char c) { return IsUriAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// sub-delims = "!" / "$" / "&" / "'" / "(" / ")" / "*" / "+" / "," / ";" / "="
constexpr bool IsSubDelim(char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// pchar without its pct-encoded form: unreserved / sub-delims / ":" / "@"
constexpr bool IsPathChar(char c) { return IsUnreserved(c) || IsSubDelim(c) || c == ':' || c == '@'; }

// A character after the first of a scheme: ALPHA / DIGIT / "+" / "-" / "."
constexpr bool IsSchemeChar(char c) { return IsUriAlnum(c) || c == '+' || c == '-' || c == '.'; }

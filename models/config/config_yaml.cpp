#include "models/config/config_yaml.h"

#include <libfyaml.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "models/config/lower_case.h"
#include "models/config/plain_scalar.h"
#include "platform/core/utf8.h"

namespace {

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

struct DiagDeleter {
  void operator()(fy_diag* diag) const { fy_diag_destroy(diag); }
};
// After a stream error the parser is let go, not destroyed: libfyaml's clean-up crashes on the indentation
// state some malformed documents leave ("  ? a:\t:\t"). What it holds, about the size of the refused
// document, stays allocated; the configuration is read once, at start.
struct ParserDeleter {
  void operator()(fy_parser* parser) const {
    if (!fy_parser_get_stream_error(parser)) fy_parser_destroy(parser);
  }
};

// A document of the parser, handed back to it when done.
class Document {
 public:
  Document(fy_parser* parser, fy_document* document) : parser_(parser), document_(document) {}
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() {
    if (document_ != nullptr) fy_parse_document_destroy(parser_, document_);
  }
  fy_document* get() const { return document_; }

 private:
  fy_parser* parser_;
  fy_document* document_;
};

std::string Position(fy_node* node) {
  fy_token* token = fy_node_get_type(node) == FYNT_SCALAR ? fy_node_get_scalar_token(node) : nullptr;
  const fy_mark* mark = token != nullptr ? fy_token_start_mark(token) : nullptr;
  if (mark == nullptr) return "";
  return "line " + std::to_string(mark->line + 1) + ", column " + std::to_string(mark->column + 1) + ": ";
}

std::string ScalarText(fy_node* node) {
  size_t length = 0;
  const char* text = fy_node_get_scalar(node, &length);
  return text != nullptr ? std::string(text, length) : std::string();
}

// The standard tag of a node without its prefix ("str", "int", ...), "!" for the non-specific tag, or "".
std::string_view StandardTag(fy_node* node) {
  size_t length = 0;
  const char* tag = fy_node_get_tag(node, &length);
  if (tag == nullptr) return "";
  const std::string_view text(tag, length);
  if (text == "!") return text;
  if (text.substr(0, kTagPrefix.size()) == kTagPrefix) return text.substr(kTagPrefix.size());
  return "";
}

Result<ConfigValue> ReadScalar(fy_node* node) {
  std::string text = ScalarText(node);
  const std::string_view tag = StandardTag(node);
  if (tag == "str" || tag == "!") return ConfigValue::Text(std::move(text));
  const bool plain = fy_node_get_style(node) == FYNS_PLAIN;
  if (tag.empty()) return plain ? ResolvePlainScalar(std::move(text)) : ConfigValue::Text(std::move(text));

  // An explicit standard tag decides the kind whatever the quoting; the text must fit it.
  ConfigValue::Kind wanted;
  if (tag == "null") {
    wanted = ConfigValue::Kind::kAbsent;
  } else if (tag == "bool") {
    wanted = ConfigValue::Kind::kBoolean;
  } else if (tag == "int") {
    wanted = ConfigValue::Kind::kInteger;
  } else if (tag == "float") {
    wanted = ConfigValue::Kind::kFloat;
  } else {  // other standard tags (binary, timestamp, ...) are kept as their text
    return ConfigValue::Text(std::move(text));
  }
  ConfigValue value = ResolvePlainScalar(std::move(text));
  if (wanted == ConfigValue::Kind::kFloat && value.kind() == ConfigValue::Kind::kInteger) {
    return ConfigValue::Float(static_cast<double>(value.integer()), value.source());
  }
  if (value.kind() != wanted) {
    return Error{Position(node) + "the value does not fit its tag !!" + std::string(tag)};
  }
  return value;
}

Result<ConfigValue> ReadNode(fy_node* node);

Result<ConfigValue> ReadMapping(fy_node* node) {
  ConfigValue::Table table;
  void* iterator = nullptr;
  while (fy_node_pair* pair = fy_node_mapping_iterate(node, &iterator)) {
    fy_node* key = fy_node_pair_key(pair);
    if (key != nullptr && fy_node_get_type(key) != FYNT_SCALAR) {
      return Error{Position(fy_node_pair_value(pair)) + "a mapping key must be a scalar"};
    }
    Result<ConfigValue> value = ReadNode(fy_node_pair_value(pair));
    if (!value.ok()) return value.error();
    table.insert_or_assign(LowerCase(key != nullptr ? ScalarText(key) : std::string()), std::move(*value));
  }
  return ConfigValue::MakeTable(std::move(table));
}

Result<ConfigValue> ReadSequence(fy_node* node) {
  ConfigValue::List list;
  void* iterator = nullptr;
  while (fy_node* item = fy_node_sequence_iterate(node, &iterator)) {
    Result<ConfigValue> value = ReadNode(item);
    if (!value.ok()) return value.error();
    list.push_back(std::move(*value));
  }
  return ConfigValue::MakeList(std::move(list));
}

// The parser's depth limit (64 levels) bounds this recursion.
Result<ConfigValue> ReadNode(fy_node* node) {
  if (node == nullptr) return ConfigValue();
  switch (fy_node_get_type(node)) {
    case FYNT_MAPPING:
      return ReadMapping(node);
    case FYNT_SEQUENCE:
      return ReadSequence(node);
    case FYNT_SCALAR:
      return ReadScalar(node);
  }
  return ConfigValue();
}

std::string FirstDiagnostic(fy_diag* diag) {
  void* iterator = nullptr;
  if (fy_diag_error* error = fy_diag_errors_iterate(diag, &iterator)) {
    std::string text;
    if (error->line > 0) {
      text = "line " + std::to_string(error->line) + ", column " + std::to_string(error->column) + ": ";
    }
    return text + (error->msg != nullptr ? error->msg : "malformed document");
  }
  return "malformed document";
}

// YAML's printable characters: tab, line breaks and the printable ranges of Unicode.
bool IsYamlPrintable(uint32_t c) {
  return c == 0x09 || c == 0x0a || c == 0x0d || (c >= 0x20 && c <= 0x7e) || c == 0x85 ||
         (c >= 0xa0 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

// A YAML stream is printable Unicode text. libfyaml never returns from some directives holding bytes that
// are not UTF-8 ("%\xff") and crashes on some documents holding a NUL byte, so such input is refused here, at
// its position, before the reader sees it.
std::optional<std::string> FindInvalidText(std::string_view bytes) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < bytes.size();) {
    uint32_t code_point = 0;
    const size_t length = DecodeUtf8(bytes, i, code_point);
    const std::string where = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
    if (length == 0) return where + "invalid UTF-8";
    if (!IsYamlPrintable(code_point)) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code_point));
      return where + "control character " + name + " is not allowed";
    }
    i += length;
    if (code_point == '\n') {
      ++line, column = 1;
    } else {
      ++column;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<ConfigValue::Table> ParseConfigYaml(std::string_view bytes) {
  if (std::optional<std::string> invalid = FindInvalidText(bytes)) return Error{*invalid};
  fy_diag_cfg diag_cfg;
  fy_diag_cfg_default(&diag_cfg);
  diag_cfg.fp = nullptr;  // nothing goes to standard error: the messages are collected
  std::unique_ptr<fy_diag, DiagDeleter> diag(fy_diag_create(&diag_cfg));
  if (!diag) return Error{"cannot create the YAML reader"};
  fy_diag_set_collect_errors(diag.get(), true);

  fy_parse_cfg cfg{};
  // Aliases and merge keys are resolved; JSON mode never applies: a config.json is read as YAML too.
  cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_RESOLVE_DOCUMENT |
                                              FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE);
  cfg.diag = diag.get();
  std::unique_ptr<fy_parser, ParserDeleter> parser(fy_parser_create(&cfg));
  if (!parser) return Error{"cannot create the YAML reader"};
  if (fy_parser_set_string(parser.get(), bytes.data(), bytes.size()) != 0) {
    return Error{FirstDiagnostic(diag.get())};
  }

  Document document(parser.get(), fy_parse_load_document(parser.get()));
  if (fy_parser_get_stream_error(parser.get())) return Error{FirstDiagnostic(diag.get())};
  if (document.get() == nullptr) return ConfigValue::Table{};  // no document at all: an empty file

  // Reading on finds errors after the first document, and a second document, which is not ours to pick from.
  {
    Document next(parser.get(), fy_parse_load_document(parser.get()));
    if (fy_parser_get_stream_error(parser.get())) return Error{FirstDiagnostic(diag.get())};
    if (next.get() != nullptr) return Error{"the file holds more than one YAML document"};
  }

  fy_node* root = fy_document_root(document.get());
  Result<ConfigValue> tree = ReadNode(root);
  if (!tree.ok()) return tree.error();
  switch (tree->kind()) {
    case ConfigValue::Kind::kAbsent:
      return ConfigValue::Table{};
    case ConfigValue::Kind::kTable:
      return tree->table();
    default:
      return Error{"the top level of the document is a " + std::string(tree->kind_name()) +
                   ", not a mapping"};
  }
}

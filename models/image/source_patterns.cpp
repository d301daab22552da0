/*
 * Classifies image references and cuts object keys out of them with three RE2 patterns. Each
 * pattern is compiled on first use and then shared by later calls.
 */
#include "models/image/source_patterns.h"

#include <re2/re2.h>

namespace {

RE2::Options QuietOptions() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

const RE2& HostPattern() {
  static const RE2 pattern(std::string(kImageHost), QuietOptions());
  return pattern;
}

const RE2& PrefixPattern() {
  static const RE2 pattern("^https?://" + std::string(kImageHost) + "/", QuietOptions());
  return pattern;
}

const RE2& GifPattern() {
  static const RE2 pattern(R"(\.gif$)", QuietOptions());
  return pattern;
}

}  // namespace

bool NamesImageHost(std::string_view content) { return RE2::PartialMatch(content, HostPattern()); }

std::string ObjectKeyOf(std::string_view content) {
  std::string key(content);
  RE2::Replace(&key, PrefixPattern(), "");
  return key;
}

bool NamesGif(std::string_view name) { return RE2::PartialMatch(name, GifPattern()); }

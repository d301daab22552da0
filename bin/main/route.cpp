/*
 * Matches image paths with one shared RE2 pattern and copies its three captures into an
 * ImageRoute.
 */
#include "bin/main/route.h"

#include <re2/re2.h>

namespace {

const RE2& RoutePattern() {
  // Built on the first call and never deleted, so no exit-time destructor invalidates it.
  static const RE2* pattern = [] {
    RE2::Options options;
    options.set_log_errors(false);
    return new RE2("^/img/([0-9a-zA-Z]+)/([0-9a-zA-Z]+).(jpg|jpeg|png|webp)$", options);
  }();
  return *pattern;
}

}  // namespace

std::optional<ImageRoute> MatchImageRoute(std::string_view path) {
  ImageRoute route;
  if (!RE2::PartialMatch(path, RoutePattern(), &route.group, &route.id, &route.extension))
    return std::nullopt;
  return route;
}

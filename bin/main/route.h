#pragma once

#include <optional>
#include <string>
#include <string_view>

// The captures of the image route, /img/<group>/<id>.<extension>.
struct ImageRoute {
  std::string group;
  std::string id;
  std::string extension;
};

// Matches the whole decoded path against the route pattern. The point before the extension is deliberately
// not escaped: it matches any one character but a line feed, so /img/ad/12xjpg fits with id 12.
std::optional<ImageRoute> MatchImageRoute(std::string_view path);

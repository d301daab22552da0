/*
 * Decides whether a request goes to the handler or is answered by the listener. RouteRequest()
 * settles "*" first, then redirects to the prefix or to the clean path, then lets paths under the
 * prefix through as nullopt; what remains gets a 404. The order matters, because the prefix test
 * expects a path other than CONNECT's to be clean already.
 */
#include "platform/http_server/routing.h"

#include <string>

namespace {

ListenerAnswer MovedPermanently(std::string_view method, const std::string& path,
                                const std::string& raw_query) {
  std::string location = EscapePath(path);
  // The query is still as sent, so it is appended without escaping; only the decoded path needs
  // that.
  if (!raw_query.empty()) location += "?" + raw_query;
  ListenerAnswer answer;
  answer.response.status = 301;
  answer.response.SetHeader("Location", location);
  if (method == "GET" || method == "HEAD")
    answer.response.SetHeader("Content-Type", "text/html; charset=utf-8");
  if (method == "GET")
    answer.response.body = "<a href=\"" + HtmlEscape(location) + "\">Moved Permanently</a>.\n";
  return answer;
}

}  // namespace

std::optional<ListenerAnswer> RouteRequest(std::string_view method, const RequestTarget& target,
                                           unsigned version, std::string_view prefix) {
  if (target.asterisk) {
    ListenerAnswer answer;
    if (method == "OPTIONS") return answer;
    answer.response.status = 400;
    if (version >= 11) {
      answer.response.SetHeader("Connection", "close");
      answer.close = true;
    }
    return answer;
  }

  // CONNECT paths are taken as they came; every other path is compared in its clean form.
  const bool connect = method == "CONNECT";
  const std::string path = connect ? target.path : CleanPath(target.path);
  const std::string_view bare_prefix = prefix.substr(0, prefix.size() - 1);
  // Tested before the clean-path redirect, so that with prefix "/img/" a request for "//img"
  // reaches "/img/" in one redirect, not two.
  if (path == bare_prefix) return MovedPermanently(method, std::string(prefix), target.raw_query);
  if (!connect && path != target.path) return MovedPermanently(method, path, target.raw_query);
  if (path.starts_with(prefix)) return std::nullopt;

  ListenerAnswer answer;
  answer.response.status = 404;
  answer.response.SetHeader("Content-Type", "text/plain; charset=utf-8");
  answer.response.SetHeader("X-Content-Type-Options", "nosniff");
  answer.response.body = "404 page not found\n";
  return answer;
}

/*
 * Joins the environment's entries, stripped of trailing commas and spaces, to a fixed list of
 * loopback hosts.
 */
#include "foundation/http/HttpNoProxy.h"

#include <cstdlib>

namespace {
constexpr std::string_view kLoopbackHosts = "localhost,127.0.0.0/8,::1";
}  // namespace

std::string NoProxyListFor(std::string_view environmentList) {
  // libcurl only honours "*" as the whole list.
  if (environmentList == "*") return "*";
  std::string list(environmentList);
  while (!list.empty() && (list.back() == ',' || list.back() == ' ')) list.pop_back();
  // "a.com, " has become "a.com" here and ends as "a.com,localhost,..."; an empty list gets no
  // leading comma.
  if (!list.empty()) list += ',';
  list += kLoopbackHosts;
  return list;
}

std::string NoProxyList() {
  const char* list = std::getenv("no_proxy");
  if (list == nullptr || *list == '\0') list = std::getenv("NO_PROXY");
  return NoProxyListFor(list ? list : "");
}

// The hosts the HTTP client never reaches through a proxy. libcurl follows the
// proxy variables of the environment (http_proxy, HTTPS_PROXY, ALL_PROXY) for
// every host, loopback included; the main server on this machine must be
// reached directly (its requests carry the admin token), so loopback
// addresses and "localhost" are always added to libcurl's no-proxy list.
//
// Threading: no state; reads the environment on each call.
#pragma once

#include <string>
#include <string_view>

// The no-proxy list for a list taken from the environment: "*" stays "*"
// (no proxy for any host); otherwise the environment's entries followed by
// "localhost", "127.0.0.0/8" and "::1".
std::string NoProxyListFor(std::string_view environmentList);

// NoProxyListFor with the environment's own list: "no_proxy", else
// "NO_PROXY" (the order libcurl reads them in), else none.
std::string NoProxyList();

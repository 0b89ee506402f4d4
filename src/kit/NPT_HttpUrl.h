// An http URL split into its parts. The path and query stay as sent
// (percent-encoded); nothing is decoded here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class NPT_HttpUrl {
 public:
  // The schemes a parsed URL may have: descriptions, event callbacks and
  // device locations are plain http; upstreams of the client may be https.
  enum class Schemes { kHttp, kHttpOrHttps };

  NPT_HttpUrl() = default;
  // Parses "http://host[:port][/path][?query][#fragment]" (scheme and host
  // case kept, IPv6 hosts in brackets), and "https://..." (port 443 by
  // default) when allowed. On failure IsValid() is false.
  explicit NPT_HttpUrl(std::string_view url, Schemes schemes = Schemes::kHttp);
  // A URL made of its parts; `path` must begin with '/'.
  NPT_HttpUrl(std::string host, uint16_t port, std::string path, std::string query = {});

  bool IsValid() const { return valid_; }
  const std::string& GetScheme() const { return scheme_; }
  // The host without brackets.
  const std::string& GetHost() const { return host_; }
  uint16_t GetPort() const { return port_; }
  // The path as sent, "/" when the URL has none.
  const std::string& GetPath() const { return path_; }
  const std::string& GetQuery() const { return query_; }
  bool HasQuery() const { return hasQuery_; }
  // Marks a query as present also when it is empty ("/path?").
  void SetHasQuery(bool hasQuery) { hasQuery_ = hasQuery || !query_.empty(); }
  const std::string& GetFragment() const { return fragment_; }

  bool IsHttps() const;
  // "host" or "host:port" when the port is not the scheme's; IPv6 hosts in
  // brackets.
  std::string GetHostHeader() const;
  // The path with "?query" when there is one: the request target.
  std::string ToRequestString() const;
  // The whole URL, with the port only when it is not the scheme's, without
  // the fragment.
  std::string ToString() const;

 private:
  bool valid_ = false;
  std::string scheme_ = "http";
  std::string host_;
  uint16_t port_ = 80;
  std::string path_ = "/";
  std::string query_;
  bool hasQuery_ = false;
  std::string fragment_;
};

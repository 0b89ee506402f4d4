/*
 * Splits an http or https URL into scheme, host, port, path, query and fragment, and joins the
 * parts again for the Host header, the request target and the whole URL. The parsing constructor
 * works from left to right and returns at the first part it refuses. valid_ becomes true on its
 * last line, so a refused URL may leave some parts filled in, and callers check IsValid() before
 * using them.
 */
#include "kit/NPT_HttpUrl.h"

#include "kit/NPT_HttpHeaders.h"

namespace {

bool ParsePort(std::string_view text, uint16_t& port) {
  // Five digits keep the sum at 99999 or less, so it cannot overflow before the range check.
  // "00080" passes as 80; "0" and "65536" are refused with `port` unchanged.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

NPT_HttpUrl::NPT_HttpUrl(std::string_view url, Schemes schemes) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return;
  scheme_ = std::string(url.substr(0, schemeEnd));
  if (NPT_HttpNameEquals(scheme_, "https") && schemes == Schemes::kHttpOrHttps) {
    // Set before the authority is read, so that an explicit port further down replaces it. Where
    // https is not allowed, the scheme falls to the next test and is refused there.
    port_ = 443;
  } else if (!NPT_HttpNameEquals(scheme_, "http")) {
    return;
  }
  std::string_view rest = url.substr(schemeEnd + 3);

  const size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  // substr(npos) would throw, hence the separate case for a URL that ends with its authority.
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  // User information is not part of any URL this layer fetches.
  if (authority.find('@') != std::string_view::npos) return;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return;
    // For "[::1]:8080" `close` is 4, so three characters, "::1", are taken. "[]" gives an empty
    // host, refused below.
    host_ = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return;
      portText = after.substr(1);
      if (portText.empty()) return;
    }
  } else {
    // An IPv6 host without brackets fails: "fe80::1" leaves ":1" as the port text, which ParsePort
    // refuses.
    const size_t colon = authority.find(':');
    host_ = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return;
    }
  }
  if (host_.empty()) return;
  if (!portText.empty() && !ParsePort(portText, port_)) return;

  // The fragment is cut off before the query is looked for, so "/a#b?c" has the fragment "b?c" and
  // no query.
  const size_t fragmentStart = rest.find('#');
  if (fragmentStart != std::string_view::npos) {
    fragment_ = std::string(rest.substr(fragmentStart + 1));
    rest = rest.substr(0, fragmentStart);
  }
  const size_t queryStart = rest.find('?');
  if (queryStart != std::string_view::npos) {
    query_ = std::string(rest.substr(queryStart + 1));
    hasQuery_ = true;
    rest = rest.substr(0, queryStart);
  }
  path_ = rest.empty() ? "/" : std::string(rest);
  valid_ = true;
}

// Members are initialised in the order the class declares them: valid_ comes first and so tests
// `host` and `path` before they are moved from, and hasQuery_ comes after query_, which it reads.
// The scheme stays "http".
NPT_HttpUrl::NPT_HttpUrl(std::string host, uint16_t port, std::string path, std::string query)
    : valid_(!host.empty() && !path.empty() && path.front() == '/'),
      host_(std::move(host)),
      port_(port),
      path_(std::move(path)),
      query_(std::move(query)),
      hasQuery_(!query_.empty()) {}

bool NPT_HttpUrl::IsHttps() const { return NPT_HttpNameEquals(scheme_, "https"); }

std::string NPT_HttpUrl::GetHostHeader() const {
  // Parsing removed the brackets; a colon in the host shows that they must be put back.
  std::string text = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  if (port_ != (IsHttps() ? 443 : 80)) text += ":" + std::to_string(port_);
  return text;
}

std::string NPT_HttpUrl::ToRequestString() const { return hasQuery_ ? path_ + "?" + query_ : path_; }

std::string NPT_HttpUrl::ToString() const { return scheme_ + "://" + GetHostHeader() + ToRequestString(); }

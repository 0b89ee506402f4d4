// A plain http or https URL taken apart without the URL parser: for the
// URLs main servers and this server make, the common case is a text that
// libcurl would keep exactly as written, and splitting it by hand is much
// cheaper than a parse.
//
// Threading: pure functions; a PlainHttpUrlSplitter belongs to one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// An http or https URL in the plain form that `Url` reads and writes back
// unchanged: lower-case "http" or "https", a host that is a lower-case name
// starting with a letter or a dotted-decimal IPv4 address as libcurl writes
// one, an optional port of 1 to 65535 without leading zeros, and a path of
// URL characters (escapes well-formed) with no "." or ".." segment, followed
// by an optional query; no user, no fragment, no space. For such a text the
// parts below are what Url::GetPart gives, and the whole URL with another
// host and port is scheme "://" host ":" port pathAndQuery. The views point
// into the text.
struct PlainHttpUrl {
  std::string_view scheme;
  std::string_view host;
  std::string_view port;          // "" when the text names none
  std::string_view pathAndQuery;  // starts with "/"
};

// `text` split as a PlainHttpUrl; none when it is not of that form (parse it
// with `Url` then). Allocates nothing.
std::optional<PlainHttpUrl> SplitPlainHttpUrl(std::string_view text);

// SplitPlainHttpUrl for texts most of which start alike (the pictures of a
// listing, all on one server): the scheme and authority of the last text it
// accepted are kept, and a text that starts with them and then its path has
// only its path checked. The same results as SplitPlainHttpUrl.
class PlainHttpUrlSplitter {
 public:
  std::optional<PlainHttpUrl> split(std::string_view text);

 private:
  // "scheme://authority" of the last text accepted; "" before the first.
  std::string origin_;
  std::size_t schemeSize_ = 0;
  std::size_t hostSize_ = 0;
  std::size_t portSize_ = 0;
};

/*
 * Checks how a URL is reduced to its scheme, host and port, and how two URLs are compared by that
 * origin. Scheme and host come out in lower case, a missing port becomes the scheme's default, and
 * user info, path and query are dropped.
 */
#include "foundation/url/HttpOrigin.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(HttpOriginTest, NamesSchemeHostAndPortOfHttpUrlsOnly) {
  const struct {
    const char* url;
    const char* origin;
  } cases[] = {
      {"http://h/p?q=1", "http://h:80"},
      {"https://h/p", "https://h:443"},
      {"HTTPS://Media.Example:8443/x", "https://media.example:8443"},
      {"http://h:80/", "http://h:80"},
      {"http://user:secret@h:81/p", "http://h:81"},
      {"http://[::1]:32400/", "http://[::1]:32400"},
      // No origin that a token could be matched against.
      {"ftp://h/p", ""},
      {"file:///etc/passwd", ""},
      {"tarn:///a/b", ""},
      {"http:///p", ""},
      {"/relative/path", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HttpOrigin(c.url), c.origin) << c.url;
}

TEST(HttpOriginTest, SameOriginNeedsAnOriginOnBothSides) {
  EXPECT_TRUE(SameHttpOrigin("http://H:80/a", "http://h/b?c"));
  EXPECT_TRUE(SameHttpOrigin("https://h/a", "https://h:443/"));
  EXPECT_FALSE(SameHttpOrigin("http://h/a", "https://h/a"));
  EXPECT_FALSE(SameHttpOrigin("http://h:81/a", "http://h:82/a"));
  EXPECT_FALSE(SameHttpOrigin("http://h/a", "http://g/a"));
  // Two URLs without an origin are not the same origin.
  EXPECT_FALSE(SameHttpOrigin("ftp://h/a", "ftp://h/a"));
  EXPECT_FALSE(SameHttpOrigin("", ""));
}

}  // namespace

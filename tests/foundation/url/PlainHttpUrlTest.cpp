#include "foundation/url/PlainHttpUrl.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/url/Url.h"

namespace {

// SplitPlainHttpUrl stands in for the parser where it accepts: over every
// combination of scheme, host, port and path shapes (the plain ones and their
// near misses that libcurl rewrites), an accepted text has the parser's
// parts, comes back from it unchanged, and with another host and port it is
// the parser's text with those parts set.
TEST(SplitPlainHttpUrlTest, AcceptsOnlyWhatTheParserKeepsAsWritten) {
  const std::string schemes[] = {"http", "https", "HTTP", "ftp", "tarn", "http:"};
  const std::string hosts[] = {"h",           "nas.local",  "my-server.lan", "remote.test", "127.0.0.1",
                               "192.168.1.5", "255.255.255.255", "10.0.0.256", "127.1", "010.0.0.1",
                               "0x7f.0.0.1",  "1.2.3.4.5",  "1st.example",   "Host.Test",   "host.",
                               "a..b",        "[::1]",      "u@h",           "h h",         "",
                               "caf\xC3\xA9.test", "%68ost"};
  const std::string ports[] = {"", ":32400", ":80", ":443", ":1", ":65535", ":65536", ":0", ":080", ":", ":x"};
  const std::string paths[] = {"/",
                               "/library/metadata/1234/thumb/1700000001",
                               "/a/b/",
                               "//a",
                               "/photo/:/transcode?url=%2Flibrary%2Fx&width=10",
                               "/a?b=1&c=2;d=(x)*y+z,!$'@:",
                               "/a?b=../c",
                               "/a?b/./c",
                               "/a~b_c-d.e",
                               "/a%20b",
                               "/a%2e%2e/b",
                               "/a%2/b",
                               "/a%zz",
                               "/./a",
                               "/a/.",
                               "/a/..",
                               "/a/../b",
                               "/a/./b?x",
                               "/..",
                               "/.a/..b/c..",
                               "/a b",
                               "/a#f",
                               "/a?b#f",
                               "/a\\b",
                               "/a\"b",
                               "/a<b>",
                               "/a{b}|^`",
                               "/caf\xC3\xA9",
                               "/a\tb",
                               "",
                               "?q=1"};
  int accepted = 0;
  for (const std::string& scheme : schemes) {
    for (const std::string& host : hosts) {
      for (const std::string& port : ports) {
        for (const std::string& path : paths) {
          const std::string text = scheme + "://" + host + port + path;
          const std::optional<PlainHttpUrl> plain = SplitPlainHttpUrl(text);
          if (!plain) continue;
          ++accepted;
          Url url(text);
          ASSERT_TRUE(url.valid()) << text;
          EXPECT_EQ(url.GetPart(UrlPart::Whole), text);
          EXPECT_EQ(url.GetPart(UrlPart::Scheme), plain->scheme) << text;
          EXPECT_EQ(url.GetPart(UrlPart::Host), plain->host) << text;
          EXPECT_EQ(url.GetPart(UrlPart::Port), plain->port) << text;
          url.SetPart(UrlPart::Host, "127.0.0.1");
          url.SetPort(32400);
          EXPECT_EQ(url.GetPart(UrlPart::Whole),
                    std::string(plain->scheme) + "://127.0.0.1:32400" + std::string(plain->pathAndQuery))
              << text;
        }
      }
    }
  }
  // The shapes main servers hand out are all taken without the parser.
  for (const std::string text : {"http://192.168.1.5:32400/library/metadata/1/thumb/2", "https://h/a?b=%2F",
                                 "http://nas.local/photo/:/transcode?url=%2Fx&width=10"}) {
    EXPECT_TRUE(SplitPlainHttpUrl(text)) << text;
  }
  EXPECT_GT(accepted, 1000);
}

}  // namespace

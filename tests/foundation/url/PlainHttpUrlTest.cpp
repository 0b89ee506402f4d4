#include "foundation/url/PlainHttpUrl.h"

#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/url/Url.h"

namespace {

// Every combination of scheme, host, port and path shapes (the plain ones
// and their near misses that libcurl rewrites), the paths of one origin
// one after the other.
std::vector<std::string> UrlShapes() {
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
  std::vector<std::string> texts;
  for (const std::string& scheme : schemes) {
    for (const std::string& host : hosts) {
      for (const std::string& port : ports) {
        for (const std::string& path : paths) texts.push_back(scheme + "://" + host + port + path);
      }
    }
  }
  return texts;
}

// SplitPlainHttpUrl stands in for the parser where it accepts: an accepted
// text has the parser's parts, comes back from it unchanged, and with
// another host and port it is the parser's text with those parts set.
TEST(SplitPlainHttpUrlTest, AcceptsOnlyWhatTheParserKeepsAsWritten) {
  int accepted = 0;
  for (const std::string& text : UrlShapes()) {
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
  // The shapes main servers hand out are all taken without the parser.
  for (const std::string text : {"http://192.168.1.5:32400/library/metadata/1/thumb/2", "https://h/a?b=%2F",
                                 "http://nas.local/photo/:/transcode?url=%2Fx&width=10"}) {
    EXPECT_TRUE(SplitPlainHttpUrl(text)) << text;
  }
  EXPECT_GT(accepted, 1000);
}

// The splitter that keeps the last origin it accepted gives what
// SplitPlainHttpUrl gives, text after text: over every shape in turn (a
// path after another of its origin, then the next origin), backwards, and
// texts that start with the kept origin but have another authority, or the
// kept origin and a path that is not plain.
TEST(SplitPlainHttpUrlTest, SplitterKeepingTheLastOriginGivesTheSameParts) {
  std::vector<std::string> texts = UrlShapes();
  const std::vector<std::string> backwards(texts.rbegin(), texts.rend());
  texts.insert(texts.end(), backwards.begin(), backwards.end());
  for (const std::string text :
       {"http://h:1/a", "http://h:12/a", "http://h:1/a", "http://h:1", "http://h:1?/a", "http://h:1:2/a",
        "http://h:1/a b", "http://h:1/./a", "http://h:1/%zz", "http://h:1/a", "http://h/a", "http://h1/a",
        "http://h/a", "http://h.x/a", "http://h/a", "https://h/a", "http://h/a", "http://h@x/a", "http://h/a",
        "http://h//", "http://h:1/a", "http://h:1/"}) {
    texts.emplace_back(text);
  }
  PlainHttpUrlSplitter splitter;
  int kept = 0;
  for (const std::string& text : texts) {
    const std::optional<PlainHttpUrl> expected = SplitPlainHttpUrl(text);
    const std::optional<PlainHttpUrl> split = splitter.split(text);
    ASSERT_EQ(split.has_value(), expected.has_value()) << text;
    if (!split) continue;
    ++kept;
    for (const auto& [part, expectedPart] : {std::pair{split->scheme, expected->scheme}, {split->host, expected->host},
                                            {split->port, expected->port},
                                            {split->pathAndQuery, expected->pathAndQuery}}) {
      EXPECT_EQ(part, expectedPart) << text;
      // A view into the text, where the text has the part.
      if (!part.empty()) {
        EXPECT_EQ(part.data(), expectedPart.data()) << text;
      }
    }
  }
  EXPECT_GT(kept, 2000);
}

}  // namespace

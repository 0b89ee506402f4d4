/*
 * Checks how NPT_HttpUrl splits an absolute http URL into host, port, path and query, and how it
 * writes those parts back. A table of cases runs through one parameterized test, and a second test
 * covers the whole URL and the Host header value. Percent escapes must come through untouched in
 * both directions.
 */
#include "kit/NPT_HttpUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// In a refused case the fields after valid are only fillers, because the test returns before
// comparing them.
struct UrlCase {
  const char* text;
  bool valid;
  const char* host;
  uint16_t port;
  const char* path;
  const char* query;
  const char* requestString;
};

class NPT_HttpUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(NPT_HttpUrlTest, SplitsWithoutDecoding) {
  const UrlCase& c = GetParam();
  const NPT_HttpUrl url(c.text);
  ASSERT_EQ(url.IsValid(), c.valid) << c.text;
  if (!c.valid) return;
  EXPECT_EQ(url.GetHost(), c.host);
  EXPECT_EQ(url.GetPort(), c.port);
  EXPECT_EQ(url.GetPath(), c.path);
  EXPECT_EQ(url.GetQuery(), c.query);
  EXPECT_EQ(url.ToRequestString(), c.requestString);
}

// A missing port becomes 80 and a missing path "/"; a fragment is dropped. A bare "?" survives in
// the request string even though the query is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, NPT_HttpUrlTest,
    testing::Values(
        UrlCase{"http://127.0.0.1:32400/library/parts/1/file.mkv?X-Tarn-Token=a%20b", true, "127.0.0.1", 32400,
                "/library/parts/1/file.mkv", "X-Tarn-Token=a%20b", "/library/parts/1/file.mkv?X-Tarn-Token=a%20b"},
        UrlCase{"http://host", true, "host", 80, "/", "", "/"},
        UrlCase{"HTTP://host/a%2Fb#frag", true, "host", 80, "/a%2Fb", "", "/a%2Fb"},
        UrlCase{"http://[::1]:8080/x?", true, "::1", 8080, "/x", "", "/x?"},
        UrlCase{"http://host?q=1", true, "host", 80, "/", "q=1", "/?q=1"},
        UrlCase{"https://host/", false, "", 0, "", "", ""},
        UrlCase{"http://user@host/", false, "", 0, "", "", ""},
        UrlCase{"http://host:0/", false, "", 0, "", "", ""},
        UrlCase{"http://host:65536/", false, "", 0, "", "", ""},
        UrlCase{"http://host:/", false, "", 0, "", "", ""},
        UrlCase{"http:///path", false, "", 0, "", "", ""},
        UrlCase{"/relative", false, "", 0, "", "", ""}));

TEST(NPT_HttpUrlTest, WritesHostHeaderAndWholeUrl) {
  EXPECT_EQ(NPT_HttpUrl("http://10.0.0.2:32469/object/5/file.mp4?x=1").ToString(),
            "http://10.0.0.2:32469/object/5/file.mp4?x=1");
  // The default port is left out, while an IPv6 host gets its brackets back.
  EXPECT_EQ(NPT_HttpUrl("http://host:80/a").GetHostHeader(), "host");
  EXPECT_EQ(NPT_HttpUrl("http://[fe80::1]:81/a").GetHostHeader(), "[fe80::1]:81");
}

}  // namespace

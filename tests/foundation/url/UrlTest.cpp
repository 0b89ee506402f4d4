/*
 * Checks the Url class, which holds a libcurl URL handle, and the free functions for
 * percent-encoding, decoding and finding a file extension. A Url is either parsed from text or
 * built part by part, and its parts are read back as they were written, without decoding. Refused
 * input shows up in different ways: invalid text gives empty parts, a refused set throws, and a
 * bad escape makes the decoder return false.
 */
#include "foundation/url/Url.h"

#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

struct UrlPartsCase {
  std::string text;
  std::string scheme;
  std::string host;
  // -1 if the URL names no port, which keeps it apart from an explicit port 0. The scheme's
  // default is not filled in.
  int port;
  std::string path;
  std::string query;
};

std::ostream& operator<<(std::ostream& out, const UrlPartsCase& c) { return out << c.text; }

class UrlPartsTest : public testing::TestWithParam<UrlPartsCase> {};

TEST_P(UrlPartsTest, SplitsIntoParts) {
  const UrlPartsCase& c = GetParam();
  const Url url(c.text);
  // Stops here on failure, since the parts of an invalid URL would only add empty-string
  // mismatches.
  ASSERT_TRUE(url.valid());
  EXPECT_EQ(url.GetPart(UrlPart::Scheme), c.scheme);
  EXPECT_EQ(url.GetPart(UrlPart::Host), c.host);
  EXPECT_EQ(url.GetPort(), c.port);
  EXPECT_EQ(url.GetPart(UrlPart::Path), c.path);
  EXPECT_EQ(url.GetPart(UrlPart::Query), c.query);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlPartsTest,
    testing::Values(UrlPartsCase{"http://h:81/p?q=1", "http", "h", 81, "/p", "q=1"},
                    UrlPartsCase{"http://h/p?q=1", "http", "h", -1, "/p", "q=1"},
                    // Three slashes: no host, the first segment stays in the path.
                    UrlPartsCase{"tarn:///a/b", "tarn", "", -1, "/a/b", ""},
                    UrlPartsCase{"tarn:///a/b?url=x%2Fy", "tarn", "", -1, "/a/b", "url=x%2Fy"},
                    // Parts come back as written: still encoded, spaces kept.
                    UrlPartsCase{"http://h:32400/a%20b c?x=%41", "http", "h", 32400, "/a%20b c", "x=%41"},
                    UrlPartsCase{"https://user@example.com:0/", "https", "example.com", 0, "/", ""}));

TEST(UrlTest, TextThatIsNotAUrlIsInvalidAndHasNoParts) {
  for (const std::string text : {"", "a=1&b=2", "/a/b?c", "x?a=%41"}) {
    const Url url(text);
    EXPECT_FALSE(url.valid()) << text;
    EXPECT_EQ(url.GetPart(UrlPart::Host), "") << text;
    EXPECT_EQ(url.GetPort(), -1) << text;
  }
}

TEST(UrlTest, BuildsAUrlPartByPart) {
  Url url;
  // An empty Url is not valid yet, but it accepts parts.
  EXPECT_FALSE(url.valid());
  url.SetPart(UrlPart::Scheme, "http");
  url.SetPart(UrlPart::Host, "127.0.0.1");
  url.SetPort(32400);
  url.SetPart(UrlPart::Path, "/library/sections");
  url.SetPart(UrlPart::Query, "X-Tarn-Token=abc");
  // The separators are added on joining: the query was set without its question mark and the port
  // as a number.
  EXPECT_EQ(url.GetPart(UrlPart::Whole), "http://127.0.0.1:32400/library/sections?X-Tarn-Token=abc");
  EXPECT_EQ(url.GetPort(), 32400);

  // Reparsing what was written gives the same parts back.
  const Url reparsed(url.GetPart(UrlPart::Whole));
  ASSERT_TRUE(reparsed.valid());
  EXPECT_EQ(reparsed.GetPart(UrlPart::Host), "127.0.0.1");
  EXPECT_EQ(reparsed.GetPort(), 32400);
  EXPECT_EQ(reparsed.GetPart(UrlPart::Path), "/library/sections");
}

// Bad text and an unknown part raise invalid_argument, while a port outside the range, such as -1
// or 70000, raises runtime_error. Callers can tell the two apart by type.
TEST(UrlTest, SetPartReportsRefusalsWithTheirKinds) {
  Url url("http://h/p");
  EXPECT_THROW(url.SetPart(UrlPart::Host, "bad host\x01"), std::invalid_argument);
  EXPECT_THROW(url.SetPort(-1), std::runtime_error);
  EXPECT_THROW(url.SetPort(70000), std::runtime_error);
  EXPECT_THROW(url.SetPart(static_cast<UrlPart>(99), "x"), std::invalid_argument);
  EXPECT_THROW(url.GetPart(static_cast<UrlPart>(99)), std::invalid_argument);
  // The refused sets left the URL as it was.
  EXPECT_EQ(url.GetPart(UrlPart::Whole), "http://h/p");
}

// A Url made from bad text answers GetPart with an empty string, but a moved-from one has no
// handle and throws.
TEST(UrlTest, AMovedFromUrlReportsABadHandle) {
  Url url("http://h/p");
  const Url moved(std::move(url));
  EXPECT_TRUE(moved.valid());
  EXPECT_FALSE(url.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is the subject
  // Caught by hand because EXPECT_THROW checks the type only, and the message matters here too.
  try {
    url.GetPart(UrlPart::Host);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Null CURLU passed to GetPart");
  }
}

// The dot is encoded as well, while hyphen, underscore and tilde are kept: a b.c~d has 7 bytes,
// two of them become three characters each, and the result has 11.
TEST(UrlEncodeTest, EncodesEverythingButUnreservedCharacters) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"a b.c~d", "a%20b%2Ec~d"},
      {"\xC3", "%C3"},
      {"AZaz09-_~", "AZaz09-_~"},
      {std::string("\0\n/?&=+%", 8), "%00%0A%2F%3F%26%3D%2B%25"},
      {"h\xC3\xA9", "h%C3%A9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;
    // The size worked out beforehand has to match the encoded text exactly.
    EXPECT_EQ(UrlEncodedSize(c.in), c.out.size()) << c.in;
    // Appended after what is there, split anywhere: the same bytes.
    for (std::size_t split = 0; split <= c.in.size(); ++split) {
      // The slash already in the target must stay as it is: only the appended bytes are encoded.
      // Each byte is encoded by itself, so a split inside a two-byte UTF-8 character does no harm.
      std::string appended = "kept/";
      AppendUrlEncoded(appended, std::string_view(c.in).substr(0, split));
      AppendUrlEncoded(appended, std::string_view(c.in).substr(split));
      EXPECT_EQ(appended, "kept/" + c.out) << c.in << " split at " << split;
    }
  }
  // The second argument names characters to encode in addition, here two that are otherwise kept.
  EXPECT_EQ(UrlEncode("a-b_c", "-_"), "a%2Db%5Fc");
}

// A doubled percent sign stands for a single one and the result is not decoded again, so %%41
// gives %41 and not A. A sign or space in place of a hex digit is refused.
TEST(UrlDecodeTest, DecodesOrRefuses) {
  const struct {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"", true, ""},
      {"%41", true, "A"},
      {"%c3%A9", true, "\xC3\xA9"},
      {"a+b", true, "a+b"},
      {"%%41", true, "%41"},
      {"a%%", true, "a%"},
      {"%00x", true, std::string("\0x", 2)},
      {"100%", false, ""},
      {"%4", false, ""},
      {"%zz", false, ""},
      // Both characters must be hex digits.
      {"%4z", false, ""},
      {"% 4", false, ""},
      {"%+4", false, ""},
      {"%-1", false, ""},
      {"ok%g0", false, ""},
  };
  for (const auto& c : cases) {
    // Starts with other content to show that decoding replaces the target and does not append to
    // it.
    std::string decoded = "stale";
    EXPECT_EQ(TryUrlDecode(c.in, decoded), c.ok) << c.in;
    // UrlDecode gives an empty string for refused text, so its result alone does not tell a
    // refusal from empty input.
    EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
    // The target is compared on success only, because after a refusal it can hold the part decoded
    // so far.
    if (c.ok) {
      EXPECT_EQ(decoded, c.out) << c.in;
    }
  }
}

TEST(UrlDecodeTest, KeepsWhatWasDecodedBeforeABadEscape) {
  std::string decoded;
  EXPECT_FALSE(TryUrlDecode("a%20b%zz", decoded));
  EXPECT_EQ(decoded, "a b");
}

TEST(UrlDecodeTest, ReversesUrlEncodeForEveryByte) {
  std::string all;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  EXPECT_EQ(UrlDecode(UrlEncode(all)), all);
}

// The query and fragment are cut off first, so x.mp4 in a query does not count. An encoded slash
// separates segments like a plain one: name.x%2Fplain ends in the segment plain, which has no
// extension. Letter case is kept.
TEST(GetUrlFileExtensionTest, TakesTheLastSegmentsExtension) {
  const struct {
    std::string url;
    std::string extension;
  } cases[] = {
      {"http://h/photo.JPG?x=1", "JPG"},
      {"http://h/movie.mkv#t=10", "mkv"},
      {"http://h/a.b/file", ""},
      {"http://h/a.b/file?name=x.mp4", ""},
      {"http://h/file.tar.gz", "gz"},
      {"http://h/dir%2Fname.mkv", "mkv"},
      {"http://h/name.x%2Fplain", ""},
      {"http://h/trailing.", ""},
      {"http://h/", ""},
      {"file.mp3", "mp3"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetUrlFileExtension(c.url), c.extension) << c.url;
}

}  // namespace

/*
 * Feeds HTTP response heads to the parser and checks the protocol, status, reason and headers it
 * reports. The main sample is followed by body bytes and cut at every position, and the result
 * must be the same each time, with none of the body consumed. FeedAll passes the pieces on and
 * adds up the bytes taken; ExpectParsedHead compares the parsed parts. Malformed and oversized
 * heads must end in an error that later input cannot undo.
 */
#include "kit/HttpResponseHeadParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using ParserState = HttpResponseHeadParser::State;

// Has a folded header, one name twice in different case, a value with no space after the colon and
// one with trailing spaces.
const std::string kHead =
    "HTTP/1.1 206 Partial Content\r\n"
    "Content-Type: video/mp4\r\n"
    "X-Folded: first\r\n"
    "  second\r\n"
    "Set-Cookie: a=1\r\n"
    "set-cookie:b=2   \r\n"
    "\r\n";
const std::string kBody = "BODY BYTES";

// Feeds `pieces` in order; returns the state and how many bytes were taken.
std::pair<ParserState, size_t> FeedAll(HttpResponseHeadParser& parser, const std::vector<std::string>& pieces) {
  size_t total = 0;
  ParserState state = ParserState::kNeedMore;
  for (const auto& piece : pieces) {
    size_t consumed = 0;
    // Each piece is fed once, and bytes left over are not offered again. The totals the tests
    // check therefore also show that kNeedMore takes the whole piece.
    state = parser.Feed(piece, consumed);
    total += consumed;
    if (state != ParserState::kNeedMore) break;
  }
  return {state, total};
}

void ExpectParsedHead(const HttpResponseHeadParser& parser) {
  EXPECT_EQ(parser.GetProtocol(), "HTTP/1.1");
  EXPECT_EQ(parser.GetStatusCode(), 206);
  EXPECT_EQ(parser.GetReasonPhrase(), "Partial Content");
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& header : parser.GetHeaders()) headers.emplace_back(header.GetName(), header.GetValue());
  // Order and the case of names are kept, the folded line is joined with one space, trailing
  // spaces are dropped, and the two cookies stay separate entries.
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "video/mp4"},
                                                                       {"X-Folded", "first second"},
                                                                       {"Set-Cookie", "a=1"},
                                                                       {"set-cookie", "b=2"}}));
}

TEST(HttpResponseHeadParserTest, ParsesTheSameHeadWhereverTheInputIsCut) {
  const std::string input = kHead + kBody;
  for (size_t cut = 0; cut <= input.size(); ++cut) {
    SCOPED_TRACE(cut);
    HttpResponseHeadParser parser;
    const auto [state, consumed] = FeedAll(parser, {input.substr(0, cut), input.substr(cut)});
    ASSERT_EQ(state, ParserState::kDone);
    EXPECT_EQ(consumed, kHead.size());
    ExpectParsedHead(parser);
  }
}

TEST(HttpResponseHeadParserTest, ParsesOneByteAtATime) {
  const std::string input = kHead + kBody;
  std::vector<std::string> bytes;
  for (char c : input) bytes.emplace_back(1, c);
  HttpResponseHeadParser parser;
  const auto [state, consumed] = FeedAll(parser, bytes);
  ASSERT_EQ(state, ParserState::kDone);
  EXPECT_EQ(consumed, kHead.size());
  ExpectParsedHead(parser);
}

TEST(HttpResponseHeadParserTest, AcceptsBareLineFeedsAndAnEmptyReason) {
  HttpResponseHeadParser parser;
  size_t consumed = 0;
  ASSERT_EQ(parser.Feed("HTTP/1.0 200\nContent-Length: 3\n\nabc", consumed), ParserState::kDone);
  EXPECT_EQ(consumed, 32u);
  EXPECT_EQ(parser.GetProtocol(), "HTTP/1.0");
  EXPECT_EQ(parser.GetStatusCode(), 200);
  EXPECT_EQ(parser.GetReasonPhrase(), "");
  // The name is looked up in another case than it was sent in.
  EXPECT_EQ(*parser.GetHeaders().GetHeaderValue("content-length"), "3");
}

struct BadHead {
  const char* name;
  std::string text;
};

class HttpResponseHeadParserRefusalTest : public testing::TestWithParam<BadHead> {};

TEST_P(HttpResponseHeadParserRefusalTest, RefusesMalformedHeads) {
  HttpResponseHeadParser parser;
  size_t consumed = 0;
  EXPECT_EQ(parser.Feed(GetParam().text, consumed), ParserState::kError);
  EXPECT_FALSE(parser.GetError().empty());
  // The error is final.
  EXPECT_EQ(parser.Feed("HTTP/1.1 200 OK\r\n\r\n", consumed), ParserState::kError);
}

// TooLarge has no line end after its 70000 letters, so only the parser's default limit can make it
// an error instead of kNeedMore. The case names become part of the test names, which gtest does
// not allow to hold spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpResponseHeadParserRefusalTest,
    testing::Values(BadHead{"NotHttp", "ICY 200 OK\r\n\r\n"},
                    BadHead{"ShortStatus", "HTTP/1.1 20 OK\r\n\r\n"},
                    BadHead{"LetterInStatus", "HTTP/1.1 2x0 OK\r\n\r\n"},
                    BadHead{"NoSpaceAfterStatus", "HTTP/1.1 2000\r\n\r\n"},
                    BadHead{"HeaderWithoutColon", "HTTP/1.1 200 OK\r\nBroken\r\n\r\n"},
                    BadHead{"SpaceInName", "HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n"},
                    BadHead{"LeadingContinuation", "HTTP/1.1 200 OK\r\n continued\r\n\r\n"},
                    BadHead{"TooLarge", "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a')}),
    [](const testing::TestParamInfo<BadHead>& info) { return std::string(info.param.name); });

TEST(HttpResponseHeadParserTest, BoundsTheHeadEvenWhenItEndsInOnePiece) {
  HttpResponseHeadParser parser(64);
  size_t consumed = 0;
  // The status line has 17 bytes, the header 63 and the line ends after it 4: 84 in all, over the
  // limit of 64 although the head is complete.
  EXPECT_EQ(parser.Feed("HTTP/1.1 200 OK\r\nX: " + std::string(60, 'a') + "\r\n\r\n", consumed), ParserState::kError);
}

}  // namespace

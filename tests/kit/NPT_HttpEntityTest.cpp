/*
 * Checks how NPT_HttpEntity arrives at its metadata and when it has a stream. One path builds the
 * entity from received headers, where a table of Content-Length values decides whether the length
 * counts as known; the other attaches a stream or a string, which can set the length in turn.
 * Since an unknown length also reads as 0, the length and its known flag are checked together in
 * the table.
 */
#include "kit/NPT_HttpEntity.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kit/NPT_HttpHeaders.h"
#include "support/GeneratedInputStream.h"

namespace {

struct EntityCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> headers;
  bool lengthKnown;
  NPT_LargeSize length;
};

class NPT_HttpEntityFromHeadersTest : public testing::TestWithParam<EntityCase> {};

TEST_P(NPT_HttpEntityFromHeadersTest, TakesTheLengthOnlyWhenItIsPlainAndNotChunked) {
  NPT_HttpHeaders headers;
  for (const auto& [name, value] : GetParam().headers) headers.AddHeader(name, value);
  const NPT_HttpEntity entity(headers);
  EXPECT_EQ(entity.ContentLengthIsKnown(), GetParam().lengthKnown);
  EXPECT_EQ(entity.GetContentLength(), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NPT_HttpEntityFromHeadersTest,
    testing::Values(EntityCase{"plain", {{"content-length", "1234"}}, true, 1234},
                    EntityCase{"zero", {{"Content-Length", "0"}}, true, 0},
                    EntityCase{"largest", {{"Content-Length", "18446744073709551615"}}, true, UINT64_MAX},
                    EntityCase{"overflow", {{"Content-Length", "18446744073709551616"}}, false, 0},
                    EntityCase{"signed", {{"Content-Length", "-5"}}, false, 0},
                    EntityCase{"text", {{"Content-Length", "12a"}}, false, 0},
                    EntityCase{"none", {{"Content-Type", "video/mp4"}}, false, 0},
                    EntityCase{"chunked", {{"Content-Length", "10"}, {"Transfer-Encoding", "chunked"}}, false, 0}),
    [](const testing::TestParamInfo<EntityCase>& info) { return std::string(info.param.name); });

TEST(NPT_HttpEntityTest, TakesTypeAndEncodingsFromHeaders) {
  NPT_HttpHeaders headers;
  headers.AddHeader("Content-Type", "video/mp4");
  headers.AddHeader("Content-Encoding", "gzip");
  headers.AddHeader("Transfer-Encoding", "chunked");
  const NPT_HttpEntity entity(headers);
  EXPECT_EQ(entity.GetContentType(), "video/mp4");
  EXPECT_EQ(entity.GetContentEncoding(), "gzip");
  EXPECT_EQ(entity.GetTransferEncoding(), "chunked");
}

TEST(NPT_HttpEntityTest, RereadsTheLengthFromTheStreamOnRequest) {
  NPT_HttpEntity entity;
  entity.SetContentLength(5);
  // The `true` asks for the length to be taken from the stream, so 77 replaces the 5 set before.
  entity.SetInputStream(std::make_shared<GeneratedInputStream>(77), true);
  EXPECT_TRUE(entity.ContentLengthIsKnown());
  EXPECT_EQ(entity.GetContentLength(), 77u);

  // This stream does not give its size. The earlier 77 has to be cleared, or the entity would
  // announce a length that belongs to another stream.
  entity.SetInputStream(std::make_shared<GeneratedInputStream>(77, nullptr, false), true);
  EXPECT_FALSE(entity.ContentLengthIsKnown());

  entity.SetContentLength(9);
  // With `false` the length set by hand stays at 9, although the stream could report 77.
  entity.SetInputStream(std::make_shared<GeneratedInputStream>(77), false);
  EXPECT_EQ(entity.GetContentLength(), 9u);
}

TEST(NPT_HttpEntityTest, GivesNoStreamUntilOneIsSet) {
  NPT_HttpEntity entity;
  NPT_InputStreamReference stream;
  EXPECT_NE(entity.GetInputStream(stream), NPT_SUCCESS);
  EXPECT_EQ(stream, nullptr);
  // A string sets the length without being asked, unlike the stream overload with its flag.
  entity.SetInputStream(std::string("hello"));
  ASSERT_EQ(entity.GetInputStream(stream), NPT_SUCCESS);
  std::string text;
  EXPECT_EQ(stream->Load(text), NPT_SUCCESS);
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(entity.GetContentLength(), 5u);
}

}  // namespace

// Part files with byte ranges, over HTTP, against the bytes on disk.
#include "sample_main_server/ByteRange.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sample_main_server/Catalogue.h"
#include "sample_main_server/SampleServerTestSupport.h"

namespace {

// One request with its expected answer. The file size is not known when the table is written, so
// the range and the expected header may hold the marks %s, %l and %t, which Expand() fills in. For
// a 416 answer first and last are not used.
struct RangeCase {
  const char* name;
  const char* range;        // nullptr: no header
  int status;
  const char* contentRange;  // expected header; "" when none; %s stands for the size
  long first;                // expected body: bytes first..last of the file (negative: from the end)
  long last;
};

// Lets gtest print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const RangeCase& c) { return out << c.name; }

// gtest builds a new fixture for each case, so each one talks to a server of its own.
class PartRangeTest : public ::testing::TestWithParam<RangeCase> {
 protected:
  InProcessSampleServer server_{PlaceholderMediaFolder()};
};

// Two kinds of bad range are kept apart. One that is malformed or not supported is ignored, and
// the whole file comes back with 200. One that is well formed but selects no byte gets 416: in a
// file of 5000 bytes the last offset is 4999, so "bytes=5000-" has nothing to send.
const RangeCase kRangeCases[] = {
    {"NoRange", nullptr, 200, "", 0, -1},
    {"FirstBytes", "bytes=0-99", 206, "bytes 0-99/%s", 0, 99},
    {"Middle", "bytes=1000-1999", 206, "bytes 1000-1999/%s", 1000, 1999},
    {"OpenEnded", "bytes=2000-", 206, "bytes 2000-%l/%s", 2000, -1},
    {"Suffix", "bytes=-500", 206, "bytes %t-%l/%s", -500, -1},
    {"SuffixLongerThanFile", "bytes=-99999999", 206, "bytes 0-%l/%s", 0, -1},
    {"LastBeyondEndIsClamped", "bytes=10-99999999", 206, "bytes 10-%l/%s", 10, -1},
    {"StartAtSizeIsUnsatisfiable", "bytes=%s-", 416, "bytes */%s", 0, 0},
    {"EmptySuffixIsUnsatisfiable", "bytes=-0", 416, "bytes */%s", 0, 0},
    {"SeveralRangesAreIgnored", "bytes=0-1,5-6", 200, "", 0, -1},
    {"LastBeforeFirstIsIgnored", "bytes=9-3", 200, "", 0, -1},
    {"OtherUnitIsIgnored", "items=0-3", 200, "", 0, -1},
    {"GarbageIsIgnored", "bytes=a-b", 200, "", 0, -1},
};

std::string Expand(std::string text, std::size_t size) {
  const auto replace = [&text](const std::string& mark, const std::string& value) {
    // Each mark is two characters long, hence the fixed length in replace(). Searching from the
    // start again still ends, because the values put in are plain digits and hold no mark.
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.replace(at, 2, value);
  };
  replace("%s", std::to_string(size));
  replace("%l", std::to_string(size - 1));
  replace("%t", std::to_string(size - 500));
  return text;
}

TEST_P(PartRangeTest, AnswersTheRange) {
  const RangeCase& c = GetParam();
  const std::string file = ReadWholeFile(PlaceholderMediaFolder() / "Movies/Harbour Lights (2019).mp4");
  // The fixed offsets in the table reach past 2000, and Expand() subtracts 500 from an unsigned
  // size, which would wrap around for a shorter file.
  ASSERT_GT(file.size(), 4000u);
  std::vector<std::pair<std::string, std::string>> headers;
  if (c.range != nullptr) headers.emplace_back("Range", Expand(c.range, file.size()));

  const SampleHttpReply reply = SampleGet(server_.port(), "/library/parts/101/1700000000/file.mp4", headers);

  EXPECT_EQ(reply.status, c.status);
  EXPECT_EQ(reply.header("content-range"), Expand(c.contentRange, file.size()));
  if (c.status == 416) {
    EXPECT_TRUE(reply.body.empty());
    return;
  }
  // A negative first counts back from the end, while any negative last simply means the final
  // byte. With 5000 bytes, -500 and -1 become 4500 and 4999.
  const long first = c.first < 0 ? static_cast<long>(file.size()) + c.first : c.first;
  const long last = c.last < 0 ? static_cast<long>(file.size()) - 1 : c.last;
  // Both ends are inclusive, so the length needs the added one: 0 to 99 is 100 bytes.
  EXPECT_EQ(reply.body, file.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1)));
  EXPECT_EQ(reply.header("content-length"), std::to_string(reply.body.size()));
  EXPECT_EQ(reply.header("accept-ranges"), "bytes");
  EXPECT_EQ(reply.header("content-type"), "video/mp4");
}

// The case names become part of the test names, so they must be unique and made of letters and
// digits, without blanks.
INSTANTIATE_TEST_SUITE_P(Ranges, PartRangeTest, ::testing::ValuesIn(kRangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// HEAD answers the same status and length without a body; a connection
// carries further requests after a ranged answer.
TEST(PartFileTest, HeadAnswersLengthWithoutBody) {
  InProcessSampleServer server(PlaceholderMediaFolder());
  const std::string file = ReadWholeFile(PlaceholderMediaFolder() / "Photos/Lighthouse Study.png");
  // The range skips four bytes, so the announced length is the file size less 4 although no body
  // follows.
  const SampleHttpReply reply = SampleHttpExchange(
      server.port(), "/library/parts/402/1/file.png", {{"X-Tarn-Token", kSampleToken}, {"Range", "bytes=4-"}}, "HEAD");
  EXPECT_EQ(reply.status, 206);
  EXPECT_EQ(reply.header("content-length"), std::to_string(file.size() - 4));
  EXPECT_EQ(reply.header("content-type"), "image/png");
  EXPECT_TRUE(reply.body.empty());
}

// Offset 0 already equals the size of an empty file, so even "bytes=0-" selects nothing. Without a
// header the empty file is still a normal whole answer.
TEST(PartFileTest, ResolveByteRangeOfAnEmptyFile) {
  EXPECT_EQ(ResolveByteRange(std::nullopt, 0).kind, ByteRangeAnswer::Kind::kWhole);
  EXPECT_EQ(ResolveByteRange("bytes=0-", 0).kind, ByteRangeAnswer::Kind::kUnsatisfiable);
  EXPECT_EQ(ResolveByteRange("bytes=-5", 0).kind, ByteRangeAnswer::Kind::kUnsatisfiable);
}

}  // namespace

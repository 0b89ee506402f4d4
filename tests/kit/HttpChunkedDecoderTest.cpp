/*
 * Runs the decoder for HTTP chunked transfer coding over one sample body and a set of malformed
 * ones. The tests go through DecodeAll, which feeds a new decoder piece by piece and gathers the
 * last state, the decoded bytes and the count of input consumed. Cuts and output buffer sizes vary
 * while the expected result stays the same, which tests what the decoder remembers between calls.
 */
#include "kit/HttpChunkedDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using DecoderState = HttpChunkedDecoder::State;

// Holds an extension, a space after a size, line ends inside chunk data and a trailer. Size E is
// 14: three bytes of " in", four of CRLF CRLF and seven of "chunks.".
const std::string kEncoded =
    "4;name=value\r\nWiki\r\n"
    "5 \r\npedia\r\n"
    "E\r\n in\r\n\r\nchunks.\r\n"
    "0\r\n"
    "Trailer: x\r\n"
    "\r\n";
const std::string kDecoded = "Wikipedia in\r\n\r\nchunks.";
const std::string kAfter = "HTTP/1.1 200 OK\r\n";

struct Outcome {
  DecoderState state = DecoderState::kNeedMore;
  std::string decoded;
  size_t consumed = 0;
};

// Decodes the pieces in order with an output buffer of `outputSize` bytes.
Outcome DecodeAll(const std::vector<std::string>& pieces, size_t outputSize) {
  HttpChunkedDecoder decoder;
  Outcome outcome;
  std::vector<char> output(outputSize);
  for (const auto& piece : pieces) {
    size_t offset = 0;
    for (;;) {
      size_t consumed = 0;
      size_t produced = 0;
      outcome.state = decoder.Decode(piece.data() + offset, piece.size() - offset, output.data(), output.size(),
                                     consumed, produced);
      outcome.decoded.append(output.data(), produced);
      // Size lines and line ends are consumed without output, so the next call must start from the
      // consumed count, not the produced one.
      offset += consumed;
      outcome.consumed += consumed;
      if (outcome.state != DecoderState::kNeedMore) return outcome;
      if (offset == piece.size()) break;
      // Output full: go on with the same piece.
      if (produced == 0 && consumed == 0) ADD_FAILURE() << "no progress";
    }
  }
  return outcome;
}

TEST(HttpChunkedDecoderTest, DecodesTheSameBodyWhereverTheInputIsCut) {
  const std::string input = kEncoded + kAfter;
  for (size_t outputSize : {1u, 3u, 4096u}) {
    for (size_t cut = 0; cut <= input.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "cut " << cut << " output " << outputSize);
      const Outcome outcome = DecodeAll({input.substr(0, cut), input.substr(cut)}, outputSize);
      ASSERT_EQ(outcome.state, DecoderState::kDone);
      EXPECT_EQ(outcome.decoded, kDecoded);
      // The count ends with the body: the bytes of the next response are left to the caller.
      EXPECT_EQ(outcome.consumed, kEncoded.size());
    }
  }
}

TEST(HttpChunkedDecoderTest, DecodesOneByteAtATime) {
  std::vector<std::string> bytes;
  for (char c : kEncoded) bytes.emplace_back(1, c);
  const Outcome outcome = DecodeAll(bytes, 2);
  ASSERT_EQ(outcome.state, DecoderState::kDone);
  EXPECT_EQ(outcome.decoded, kDecoded);
}

TEST(HttpChunkedDecoderTest, AcceptsBareLineFeedsAndUpperCaseHex) {
  const Outcome outcome = DecodeAll({"A\n0123456789\n0\n\n"}, 64);
  ASSERT_EQ(outcome.state, DecoderState::kDone);
  EXPECT_EQ(outcome.decoded, "0123456789");
}

TEST(HttpChunkedDecoderTest, WaitsForMoreWhenTheBodyIsCutShort) {
  // The first chunk takes 20 bytes and the second 11, so 30 bytes end between the CR and the LF
  // after "pedia".
  const Outcome outcome = DecodeAll({kEncoded.substr(0, 30)}, 64);
  EXPECT_EQ(outcome.state, DecoderState::kNeedMore);
}

struct BadChunks {
  const char* name;
  std::string text;
};

class HttpChunkedDecoderRefusalTest : public testing::TestWithParam<BadChunks> {};

TEST_P(HttpChunkedDecoderRefusalTest, RefusesMalformedCoding) {
  const Outcome outcome = DecodeAll({GetParam().text}, 64);
  EXPECT_EQ(outcome.state, DecoderState::kError);
}

// SizeTooLong has 17 hex digits, 2 to the power 64, one more than 64 bits can hold. The trailer
// case has no line end, so only a length limit can make it an error instead of kNeedMore.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpChunkedDecoderRefusalTest,
    testing::Values(BadChunks{"NotHex", "4x\r\nWiki\r\n0\r\n\r\n"},
                    BadChunks{"NoDigits", "\r\nWiki\r\n0\r\n\r\n"},
                    BadChunks{"MissingLineEndAfterData", "4\r\nWikiX\r\n0\r\n\r\n"},
                    BadChunks{"CrWithoutLf", "4\rWiki\r\n0\r\n\r\n"},
                    BadChunks{"SizeTooLong", "10000000000000000\r\n"},
                    BadChunks{"ExtensionTooLong", "1;" + std::string(5000, 'e') + "\r\n"},
                    BadChunks{"TrailersTooLong", "0\r\n" + std::string(20000, 't')}),
    [](const testing::TestParamInfo<BadChunks>& info) { return std::string(info.param.name); });

}  // namespace

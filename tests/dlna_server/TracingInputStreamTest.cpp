/*
 * Checks a stream wrapper that logs the calls made on it and hands them to a wrapped body. The
 * first test drives a body that breaks off after 150 bytes through reads, seeks and size queries,
 * then looks for the expected lines in the captured log, in call order. The second shows SendTo
 * being refused while Read still reaches the body. Both switch verbose logging on through the
 * settings first, since the lines they look for carry the VERBOSE level.
 */
#include "dlna_server/TracingInputStream.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/GeneratedInputStream.h"
#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

// A body that fails every read after its first `good` bytes, as one cut off
// by its main server does.
class CutOffStream final : public NPT_InputStream {
 public:
  explicit CutOffStream(NPT_Position good) : good_(good) {}
  // The request is clipped to what is left before the cut, so a read across it succeeds short: at
  // position 100 with the cut at 150, asking for 100 gives 50. The next read starts at 150 and
  // fails.
  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead) override {
    if (bytesRead) *bytesRead = 0;
    NPT_Position position = 0;
    body_.Tell(position);
    if (position >= good_) return NPT_ERROR_CONNECTION_ABORTED;
    return body_.Read(buffer, static_cast<NPT_Size>(std::min<NPT_Position>(bytesToRead, good_ - position)), bytesRead);
  }
  NPT_Result Seek(NPT_Position offset) override { return body_.Seek(offset); }
  NPT_Result Tell(NPT_Position& offset) override { return body_.Tell(offset); }
  NPT_Result GetSize(NPT_LargeSize& size) override { return body_.GetSize(size); }
  // The size queries answer for the full body, not for the part before the cut: at position 150
  // this gives 100000 - 150 = 99850.
  NPT_Result GetAvailable(NPT_LargeSize& available) override { return body_.GetAvailable(available); }

 private:
  GeneratedInputStream body_{100'000};
  const NPT_Position good_;
};

std::string Address(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof(text), "%p", pointer);
  return text;
}

TEST(TracingInputStreamTest, LogsEveryCallWithItsResultAndCountsTheBytesRead) {
  TestSettings::Install({{"LogVerbose", "1"}});
  const LogCapture log;
  // Lives outside the block because the "Deleted" line is compared after the stream is gone.
  std::string address;
  {
    auto stream = std::make_unique<TracingInputStream>(std::make_shared<CutOffStream>(150));
    address = Address(stream.get());
    char buffer[200];
    NPT_Size got = 0;
    EXPECT_EQ(stream->Read(buffer, 100, &got), NPT_SUCCESS);
    EXPECT_EQ(got, 100u);
    EXPECT_EQ(stream->Read(buffer, 100), NPT_SUCCESS);  // no count asked for: the rest, 50
    EXPECT_EQ(stream->total(), 150u);
    // The cut: the error comes through unchanged and counts nothing.
    got = 7;
    // The 7 put into got beforehand makes the 0 below proof that the failing read wrote the count.
    EXPECT_EQ(stream->Read(buffer, 100, &got), NPT_ERROR_CONNECTION_ABORTED);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream->total(), 150u);

    NPT_Position position = 0;
    EXPECT_EQ(stream->Tell(position), NPT_SUCCESS);
    NPT_LargeSize size = 0;
    EXPECT_EQ(stream->GetSize(size), NPT_SUCCESS);
    EXPECT_EQ(stream->GetAvailable(size), NPT_SUCCESS);
    EXPECT_EQ(stream->Seek(200'000), NPT_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(stream->Skip(10), NPT_ERROR_CONNECTION_ABORTED);
    EXPECT_EQ(stream->ReadFully(buffer, 10), NPT_ERROR_CONNECTION_ABORTED);
    std::string loaded;
    EXPECT_EQ(stream->Load(loaded, 64), NPT_ERROR_CONNECTION_ABORTED);
  }
  const std::string lines[] = {
      "Created TracingInputStream " + address,
      "Read(100) = 0, 100 bytes read, totalling 100",
      "Read(100) = 0, 50 bytes read, totalling 150",
      "Read(100) = -20402, 0 bytes read, totalling 150",
      "Tell = 0, 150",
      "GetSize = 0, 100000",
      "GetAvailable = 0, 99850",
      "Seek(200000) = -20004",
      "Skip(10) = -20402",
      "ReadFully(10) = -20402",
      "Load(64) = -20402",
      "Deleted TracingInputStream " + address,
  };
  const std::string text = log.text();
  size_t at = 0;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const size_t found = text.find("VERBOSE - " + line, at);
    ASSERT_NE(found, std::string::npos) << text;
    // The next search starts where this line was found, which checks the order yet lets other log
    // lines sit in between.
    at = found;
  }
}

// A traced body is never passed on unread: SendTo is refused without a call
// on the body, so the HTTP server reads it through the logged Read.
TEST(TracingInputStreamTest, ATracedBodyIsReadNeverPassedOnUnread) {
  TestSettings::Install({{"LogVerbose", "1"}});
  auto counters = std::make_shared<StreamCounters>();
  auto body = std::make_shared<GeneratedInputStream>(1000, counters);
  body->setSendsItself(true);
  TracingInputStream stream(body);
  // Starts after the stream is built, so the "Created" line stays out of the capture and the count
  // of 0 below can hold.
  const LogCapture log;
  NPT_Size sent = 7;
  EXPECT_EQ(stream.SendTo(-1, 100, &sent), NPT_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(sent, 0u);
  EXPECT_EQ(counters->sends.load(), 0);
  // Nothing traced (lines of other tests' threads that end late may come).
  EXPECT_EQ(log.count("VERBOSE - "), 0u) << log.text();
  char buffer[100];
  NPT_Size got = 0;
  EXPECT_EQ(stream.Read(buffer, sizeof(buffer), &got), NPT_SUCCESS);
  EXPECT_EQ(log.count("Read(100) = 0, 100 bytes read, totalling 100"), 1u);
}

}  // namespace

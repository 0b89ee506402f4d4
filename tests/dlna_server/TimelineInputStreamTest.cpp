#include "dlna_server/TimelineInputStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_profiles/ClientProfile.h"
#include "server_client/TimelineClient.h"
#include "server_client/TimelineQueue.h"
#include "support/Eventually.h"
#include "support/FakeMainServer.h"
#include "support/GeneratedInputStream.h"
#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kTimelinePath = "/:/timeline";
// An hour of 1000 bytes per second: byte offset N is second N / 1000 + 1.
constexpr int32_t kHour = 3600;
constexpr uint64_t kHourBytes = 3'600'000;

// The value of one query parameter of a request, "(absent)" when missing.
std::string QueryValue(const HttpTestRequest& request, const std::string& name) {
  return request.queryValue(name).value_or("(absent)");
}

// A body whose position cannot be told.
class UntellableStream final : public NPT_InputStream {
 public:
  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead) override {
    return body_.Read(buffer, bytesToRead, bytesRead);
  }
  NPT_Result Seek(NPT_Position offset) override { return body_.Seek(offset); }
  NPT_Result Tell(NPT_Position&) override { return NPT_ERROR_NOT_SUPPORTED; }
  NPT_Result GetSize(NPT_LargeSize& size) override { return body_.GetSize(size); }
  NPT_Result GetAvailable(NPT_LargeSize& available) override { return body_.GetAvailable(available); }

 private:
  GeneratedInputStream body_{10'000};
};

// A timeline stream over a generated body, on a manual clock, reporting to a
// fake main server's timeline.
class TimelineInputStreamTest : public ::testing::Test {
 protected:
  TimelineInputStreamTest() {
    TestSettings::Install();
    server_.serve(kTimelinePath, HttpTestResponse::Text(200, ""));
    profile_->name = "Living Room TV";
  }

  std::unique_ptr<TimelineInputStream> Stream(uint64_t startOffset = 0, int32_t timeStart = 0,
                                               int32_t duration = kHour, int32_t bitrate = 0,
                                               uint64_t size = kHourBytes,
                                               NPT_InputStreamReference body = nullptr) {
    auto client = std::make_shared<TimelineClient>("client-id", server_.url(kTimelinePath), "",
                                                   "?key=%2Flibrary%2Fmetadata%2F7", 0, 7000);
    auto queue = std::make_shared<TimelineQueue>(std::vector<std::shared_ptr<TimelineClient>>{client});
    if (!body) body = std::make_shared<GeneratedInputStream>(10'000'000);
    return std::make_unique<TimelineInputStream>(body, profile_, queue, startOffset, timeStart, duration, bitrate,
                                                 size, [this] { return now_; });
  }

  static void ReadBytes(NPT_InputStream& stream, NPT_Size count) {
    std::vector<char> buffer(count);
    NPT_Size got = 0;
    ASSERT_EQ(stream.Read(buffer.data(), count, &got), NPT_SUCCESS);
    ASSERT_EQ(got, count);
  }

  // The reports that arrived once every send has finished; a report queued
  // before is then either here or never coming.
  std::vector<HttpTestRequest> SettledReports() const {
    EXPECT_TRUE(Eventually([] { return TimelineQueue::UnfinishedSendsForTesting() == 0; }));
    return server_.requestsFor(kTimelinePath);
  }
  // Waits for the `count`th report and for its send to finish, so that the
  // next one is not folded into it.
  void WaitForReports(size_t count) {
    ASSERT_TRUE(server_.http().waitForRequests(count, 10s));
    ASSERT_EQ(SettledReports().size(), count);
  }

  // "state time" of each report.
  std::vector<std::string> Reports() const {
    std::vector<std::string> reports;
    for (const HttpTestRequest& request : SettledReports()) {
      reports.push_back(QueryValue(request, "state") + " " + QueryValue(request, "time"));
    }
    return reports;
  }

  FakeMainServer server_;
  const std::shared_ptr<ClientProfile> profile_ = std::make_shared<ClientProfile>();
  double now_ = 1000.0;
};

TEST_F(TimelineInputStreamTest, ReportsPlayingEvery5SecondsOfReadingAndStoppedWhenDropped) {
  auto stream = Stream();
  ReadBytes(*stream, 1000);  // t=0, position 0: the first second
  WaitForReports(1);
  now_ += 3;
  ReadBytes(*stream, 1000);
  now_ += 2;
  ReadBytes(*stream, 1000);  // 5 s after the first report: still too soon
  now_ += 1;
  ReadBytes(*stream, 1000);  // position 3000 before this read
  WaitForReports(2);
  now_ += 1;
  stream.reset();  // position 4000
  WaitForReports(3);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"playing 1000", "playing 4000", "stopped 5000"}));

  const HttpTestRequest report = server_.requestsFor(kTimelinePath).front();
  EXPECT_EQ(QueryValue(report, "key"), "%2Flibrary%2Fmetadata%2F7");
  EXPECT_EQ(QueryValue(report, "X-Tarn-Product"), "DLNA");
  EXPECT_EQ(QueryValue(report, "X-Tarn-Device"), "Living%20Room%20TV");
  EXPECT_EQ(QueryValue(report, "X-Tarn-Device-Name"), "Living%20Room%20TV");
  EXPECT_EQ(QueryValue(report, "X-Tarn-Platform"), "(absent)");
  EXPECT_EQ(QueryValue(report, "report"), "1");
  EXPECT_EQ(QueryValue(report, "playbackTime"), "(absent)");
}

TEST_F(TimelineInputStreamTest, ABodyDroppedBeforeItsFirstReadReportsNothing) {
  auto stream = Stream();
  now_ += 60;
  stream.reset();
  EXPECT_TRUE(Reports().empty());
}

struct PositionCase {
  const char* name;
  uint64_t startOffset;
  int32_t timeStart;
  int32_t bufferOffset;
  int32_t bitrate;
  uint64_t size;
  uint64_t position;  // bytes into the body when it is first read
  std::optional<int32_t> reported;  // milliseconds; none: no report at all
};

TEST_F(TimelineInputStreamTest, ReportedPositionFollowsRangeTimeSeekAndBufferOffset) {
  const PositionCase cases[] = {
      {"plain position", 0, 0, 0, 0, kHourBytes, 9'000, 10'000},
      {"time seek without a range adds its start", 0, 600, 0, 0, kHourBytes, 9'000, 610'000},
      {"a byte range carries the time already", 50'000, 600, 0, 0, kHourBytes, 9'000, 60'000},
      {"a negative time start is ignored", 0, -30, 0, 0, kHourBytes, 9'000, 10'000},
      {"buffer offset hides an early position", 0, 0, 10, 0, kHourBytes, 7'000, std::nullopt},
      {"buffer offset is subtracted", 0, 0, 10, 0, kHourBytes, 14'000, 5'000},
      {"buffer offset leaving exactly 0", 0, 0, 10, 0, kHourBytes, 9'000, std::nullopt},
      {"no size: the bitrate decides", 0, 0, 0, 8000, 0, 2'040'000, 2'000},
      {"no size: under a second is not reported", 0, 0, 0, 8000, 0, 1'000'000, std::nullopt},
      {"neither size nor bitrate", 0, 0, 0, 0, 0, 9'000'000, std::nullopt},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = SettledReports().size();
    profile_->timelineBufferOffset = c.bufferOffset;
    auto stream = Stream(c.startOffset, c.timeStart, kHour, c.bitrate, c.size);
    ASSERT_EQ(stream->Seek(c.position), NPT_SUCCESS);
    ReadBytes(*stream, 10);
    stream.reset();
    const std::vector<std::string> reports = Reports();
    if (!c.reported) {
      EXPECT_EQ(reports.size(), before);
      continue;
    }
    // The playing report, and the final stopped one may have replaced it
    // in the queue; both carry the same second.
    ASSERT_GT(reports.size(), before);
    const std::string time = reports.back().substr(reports.back().find(' ') + 1);
    EXPECT_EQ(time, std::to_string(*c.reported));
    EXPECT_EQ(reports.back().substr(0, reports.back().find(' ')), "stopped");
  }
}

TEST_F(TimelineInputStreamTest, AFailingTellSkipsTheReportButNotTheRead) {
  const LogCapture log;
  auto stream = Stream(0, 0, kHour, 0, kHourBytes, std::make_shared<UntellableStream>());
  char buffer[100];
  NPT_Size got = 0;
  EXPECT_EQ(stream->Read(buffer, sizeof(buffer), &got), NPT_SUCCESS);
  EXPECT_EQ(got, sizeof(buffer));
  stream.reset();
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(log.errorCount("trySendTimeline: Tell failed; not reporting timeline state: -20002"), 1u);
}

TEST_F(TimelineInputStreamTest, ForwardsEveryCallAndItsResult) {
  auto stream = Stream(0, 0, kHour, 0, kHourBytes, std::make_shared<GeneratedInputStream>(100));
  char buffer[100];
  EXPECT_EQ(stream->ReadFully(buffer, 10), NPT_SUCCESS);
  EXPECT_EQ(stream->Skip(10), NPT_SUCCESS);
  NPT_Position position = 0;
  EXPECT_EQ(stream->Tell(position), NPT_SUCCESS);
  EXPECT_EQ(position, 20u);
  NPT_LargeSize size = 0;
  EXPECT_EQ(stream->GetSize(size), NPT_SUCCESS);
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(stream->GetAvailable(size), NPT_SUCCESS);
  EXPECT_EQ(size, 80u);
  EXPECT_EQ(stream->Seek(101), NPT_ERROR_OUT_OF_RANGE);
  std::string rest;
  EXPECT_EQ(stream->Load(rest), NPT_SUCCESS);
  EXPECT_EQ(rest.size(), 80u);
  NPT_Size got = 0;
  EXPECT_EQ(stream->Read(buffer, 10, &got), NPT_ERROR_EOS);
  EXPECT_EQ(got, 0u);
}

// A body passed on unread is reported as a read one: each step reports the
// position before it, and the body's bytes are those it gives.
TEST_F(TimelineInputStreamTest, ABodyPassedOnUnreadReportsAsAReadOne) {
  auto body = std::make_shared<GeneratedInputStream>(10'000'000);
  body->setSendsItself(true);
  auto stream = Stream(0, 0, kHour, 0, kHourBytes, body);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const auto sendBytes = [&](NPT_Size count) {
    NPT_Size sent = 0;
    ASSERT_EQ(stream->SendTo(ends[1], count, &sent), NPT_SUCCESS);
    ASSERT_EQ(sent, count);
  };
  sendBytes(1000);  // t=0, position 0: the first second
  WaitForReports(1);
  now_ += 6;
  sendBytes(4000);  // position 1000: the second second
  WaitForReports(2);
  stream.reset();  // position 5000
  WaitForReports(3);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"playing 1000", "playing 2000", "stopped 6000"}));
  std::string piped(5000, '\0');
  ASSERT_EQ(::read(ends[0], piped.data(), piped.size()), 5000);
  EXPECT_EQ(piped, GeneratedInputStream::Expected(5000));
  ::close(ends[0]);
  ::close(ends[1]);
}

// A body that cannot be passed on is read right after: the refused SendTo
// and that Read are one step, reported (here: found untellable) once.
TEST_F(TimelineInputStreamTest, ARefusedSendAndTheReadAfterItAreOneStep) {
  const LogCapture log;
  auto stream = Stream(0, 0, kHour, 0, kHourBytes, std::make_shared<UntellableStream>());
  NPT_Size sent = 7;
  EXPECT_EQ(stream->SendTo(-1, 100, &sent), NPT_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(sent, 0u);
  char buffer[100];
  NPT_Size got = 0;
  EXPECT_EQ(stream->Read(buffer, sizeof(buffer), &got), NPT_SUCCESS);
  EXPECT_EQ(log.errorCount("trySendTimeline: Tell failed; not reporting timeline state"), 1u);
  // The next step is reported again.
  EXPECT_EQ(stream->Read(buffer, sizeof(buffer), &got), NPT_SUCCESS);
  EXPECT_EQ(log.errorCount("trySendTimeline: Tell failed; not reporting timeline state"), 2u);
}

}  // namespace

/*
 * Reports how far a played body has got before each read or send is passed to the wrapped stream.
 * trySendTimeline asks that stream for its position, turns it into seconds and queues an entry.
 * lastSent_ limits the pace and also tells the destructor whether a final stopped report is due.
 * SendTo and Read share reportedForRead_, so falling back from one to the other reports once.
 */
#include "dlna_server/TimelineInputStream.h"

#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include "client_profiles/ClientProfile.h"
#include "foundation/logging/Log.h"
#include "server_client/TimelineEntry.h"
#include "server_client/TimelineQueue.h"

namespace {

// Reports while data flows are at least this far apart.
constexpr double kReportIntervalSeconds = 5.0;

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// clock_ is declared before started_, so it is already set when its first value is taken;
// elapsed() then counts from 0 for this stream.
TimelineInputStream::TimelineInputStream(NPT_InputStreamReference wrapped, std::shared_ptr<const ClientProfile> profile,
                                         std::shared_ptr<TimelineQueue> queue, uint64_t startOffset,
                                         int32_t timeStart, int32_t duration, int32_t bitrate, uint64_t size,
                                         Clock clock)
    : ForwardingInputStream(std::move(wrapped)),
      startOffset_(startOffset),
      timeStart_(timeStart),
      estimator_(duration, bitrate, size),
      queue_(std::move(queue)),
      profile_(std::move(profile)),
      clock_(clock ? std::move(clock) : Clock(SteadySeconds)),
      started_(clock_()) {}

TimelineInputStream::~TimelineInputStream() {
  if (lastSent_ == kNeverSent) return;
  try {
    // Forced, because the last playing report may be under 5 seconds old; the position checks
    // still apply.
    trySendTimeline(TimelineEntry::kStopped, true);
  } catch (...) {
    // Dropping a body must never fail; the report is lost.
  }
}

double TimelineInputStream::elapsed() const { return clock_() - started_; }

void TimelineInputStream::trySendTimeline(int32_t state, bool force) {
  const double now = elapsed();
  // The start value of -60 makes the first report due at once: at 0 seconds, -60 is below -5.
  if (!force && lastSent_ >= now - kReportIntervalSeconds) return;

  NPT_Position position = 0;
  if (const NPT_Result result = wrapped().Tell(position); result != NPT_SUCCESS) {
    Log::Printf(LogLevel::Error, "%s: Tell failed; not reporting timeline state: %d", "trySendTimeline", result);
    return;
  }
  // 64 bits: a time start and a buffer offset cannot overflow the sum.
  int64_t seconds = estimator_.secondsForOffset(position + startOffset_);
  // A time-seeked conversion's bytes start at its time start; with a byte
  // range the offset already carries it.
  if (startOffset_ == 0 && timeStart_ >= 0) seconds += timeStart_;
  // With an offset of 10 and a position of 8 seconds this gives -2 and returns. lastSent_ stays as
  // it was, so the next read tries again without waiting.
  if (profile_->timelineBufferOffset != 0) {
    seconds -= profile_->timelineBufferOffset;
    if (seconds < 0) return;
  }
  if (seconds <= 0) return;

  const int64_t milliseconds = seconds * 1000;
  // The entry takes 32-bit milliseconds, which end at about 2147483 seconds; a later position
  // queues nothing.
  if (milliseconds <= std::numeric_limits<int32_t>::max()) {
    const TimelineEntry entry(state, static_cast<int32_t>(milliseconds), -1, "DLNA", profile_->name, profile_->name,
                              "", true);
    try {
      queue_->add(entry);
    } catch (const std::exception& e) {
      Log::Printf(LogLevel::Error, "%s: unable to queue timeline state: %s", "trySendTimeline", e.what());
    }
  }
  lastSent_ = now;
}

NPT_Result TimelineInputStream::Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead) {
  if (!std::exchange(reportedForRead_, false)) trySendTimeline(TimelineEntry::kPlaying, false);
  return ForwardingInputStream::Read(buffer, bytesToRead, bytesRead);
}

NPT_Result TimelineInputStream::SendTo(int socket, NPT_Size bytesToSend, NPT_Size* bytesSent) {
  trySendTimeline(TimelineEntry::kPlaying, false);
  const NPT_Result result = ForwardingInputStream::SendTo(socket, bytesToSend, bytesSent);
  reportedForRead_ = result == NPT_ERROR_NOT_SUPPORTED;
  return result;
}

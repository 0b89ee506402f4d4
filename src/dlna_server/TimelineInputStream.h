// The outermost link of a played body's chain: turns the bytes a renderer
// pulls into a playback position and reports it to the main server's
// timeline, "playing" while data flows (at most every 5 seconds, checked
// before each read) and one "stopped" when the body is dropped, provided at
// least one report went out. Every stream operation is passed to the wrapped
// stream unchanged, errors included.
//
// Threading: used by the one task that sends the body; holds no lock. The
// queue is thread-safe and may outlive the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dlna_server/ForwardingInputStream.h"
#include "dlna_server/TranscodeSizeEstimator.h"

class ClientProfile;
class TimelineQueue;

class TimelineInputStream final : public ForwardingInputStream {
 public:
  // Seconds on a monotonic clock; only differences are used.
  using Clock = std::function<double()>;

  // `startOffset`: where the body starts in the whole stream (a byte range's
  // start, else 0). `timeStart`: the time a conversion was started at (a
  // time seek, else 0). `duration` (seconds), `bitrate` (kbit/s) and `size`
  // (bytes, 0 when unknown) turn positions into seconds. `clock`: steady
  // clock when empty. REQUIRES: `wrapped`, `profile` and `queue` are set.
  TimelineInputStream(NPT_InputStreamReference wrapped, std::shared_ptr<const ClientProfile> profile,
                      std::shared_ptr<TimelineQueue> queue, uint64_t startOffset, int32_t timeStart,
                      int32_t duration, int32_t bitrate, uint64_t size, Clock clock = {});
  // The final "stopped" report when one was sent before; never throws.
  ~TimelineInputStream() override;

  // Reports the position (state `TimelineEntry::kPlaying` etc.) when forced
  // or when the last report is 5 seconds old or more. Nothing is reported
  // for a position of 0 seconds or less after the client's buffer offset; a
  // failing Tell skips the report with an ERROR line. Never throws.
  void trySendTimeline(int32_t state, bool force);

  // Reports first, so the position sent is the one before this read.
  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead = nullptr) override;
  // Reports first as Read does; when the wrapped stream cannot send itself,
  // the Read that follows makes no second report.
  NPT_Result SendTo(int socket, NPT_Size bytesToSend, NPT_Size* bytesSent = nullptr) override;

 private:
  static constexpr double kNeverSent = -60.0;

  double elapsed() const;

  const uint64_t startOffset_;
  const int32_t timeStart_;
  const TranscodeSizeEstimator estimator_;
  const std::shared_ptr<TimelineQueue> queue_;
  const std::shared_ptr<const ClientProfile> profile_;
  const Clock clock_;
  const double started_;            // clock_() when made
  double lastSent_ = kNeverSent;    // elapsed() at the last report
  bool reportedForRead_ = false;    // by a SendTo that moved nothing
};

// One playback-state report for a main server's timeline: what a stream tells
// the server about its state and position.
//
// Threading: a plain value; copied freely.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

struct TimelineEntry {
  // Values of `state`. Any value other than 0 to 3 is reported as stopped;
  // kStopped is the one callers use.
  static constexpr int32_t kNone = 0;  // no entry: an empty slot, never reported
  static constexpr int32_t kPlaying = 1;
  static constexpr int32_t kPaused = 2;
  static constexpr int32_t kBuffering = 3;
  static constexpr int32_t kStopped = 4;

  // The empty slot: state kNone, no times, empty texts, no report flag.
  TimelineEntry() = default;
  TimelineEntry(int32_t state, int32_t time, int32_t playbackTime, std::string product, std::string device,
                std::string deviceName, std::string platform, bool report)
      : state(state),
        time(time),
        playbackTime(playbackTime),
        product(std::move(product)),
        device(std::move(device)),
        deviceName(std::move(deviceName)),
        platform(std::move(platform)),
        report(report) {}

  int32_t state = kNone;
  int32_t time = -1;          // playback position in milliseconds; negative: not sent
  int32_t playbackTime = -1;  // second time value in milliseconds; negative: not sent
  std::string product;        // each text is sent only when not empty
  std::string device;
  std::string deviceName;
  std::string platform;
  bool report = false;  // sends "report=1"
};

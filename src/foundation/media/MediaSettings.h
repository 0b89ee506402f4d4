// What one client wants from a media request: whether direct play and direct
// stream are allowed, target qualities, bitrates and resolutions, subtitle
// handling and audio adjustments. Built per request from the client's
// profile and preferences, then shared read-only (by reference count) with
// the media decisions and the transcode URL builders.
//
// Written as the element "MediaSettings" whose attributes are only the
// fields that differ from "not set".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/gpu/GpuInfo.h"
#include "foundation/media/Resolution.h"
#include "foundation/text/Serializable.h"

class MediaSettings : public Serializable {
 public:
  // No limit, for the three bitrates.
  static constexpr int32_t kUnlimitedBitrate = 2147483647;
  // Not set, for the two qualities.
  static constexpr int32_t kQualityNotSet = -1;
  // Subtitle modes (the `subtitles` field).
  static constexpr int32_t kSubtitlesAuto = 0;
  static constexpr int32_t kSubtitlesBurn = 1;
  static constexpr int32_t kSubtitlesNone = 2;
  static constexpr int32_t kSubtitlesSidecar = 3;
  static constexpr int32_t kSubtitlesEmbedded = 4;
  static constexpr int32_t kSubtitlesSegmented = 5;
  static constexpr int32_t kSubtitlesNotSet = 6;
  // Not set, for `advancedSubtitles`.
  static constexpr int32_t kAdvancedSubtitlesNotSet = 2;

  MediaSettings();
  ~MediaSettings() override;
  MediaSettings(const MediaSettings&) = default;
  MediaSettings& operator=(const MediaSettings&) = default;

  // "MediaSettings".
  std::string ElementName() const override;
  // SerializeAttributes.
  void WriteExtraAttributes(ElementWriter& writer) const override;

  // Writes each field that is set, skipping names the attribute map holds, in
  // this order: directPlay, directStream, directStreamAudio,
  // autoAdjustQuality, videoQuality, videoBitrate, maxVideoBitrate (the
  // videoBitrate again), musicBitrate, peakBitrate, photoQuality, subtitles
  // (the mode's name), advancedSubtitles, autoAdjustSubtitle,
  // normalizeLoudness, boostDialog, videoResolution, photoResolution
  // ("<w>x<h>"), audioChannelCount, subtitleSize, audioBoost,
  // secondsPerSegment, disableResolutionRotation.
  void SerializeAttributes(ElementWriter& writer) const;

  int32_t videoQuality = kQualityNotSet;
  int32_t videoBitrate = kUnlimitedBitrate;
  int32_t musicBitrate = kUnlimitedBitrate;
  int32_t photoQuality = kQualityNotSet;
  int32_t peakBitrate = kUnlimitedBitrate;
  int32_t secondsPerSegment = 0;
  Resolution videoResolution;
  Resolution photoResolution;
  int32_t audioChannelCount = 0;
  // Fields the media decision engine reads and nothing writes out; they keep
  // these defaults unless the engine says otherwise.
  // The highest audio sampling rate the client takes, 0 when it takes any.
  int32_t audioSamplingRateLimit = 0;
  bool disableResolutionRotation = false;
  bool reservedFlag0 = false;
  bool normalizeLoudness = false;
  bool boostDialog = false;
  int32_t subtitleSize = 100;
  int32_t audioBoost = 100;
  int32_t subtitles = kSubtitlesAuto;
  // 0, 1 or kAdvancedSubtitlesNotSet; 1 allows styled "ass"/"ssa" subtitles
  // to be delivered as they are.
  int32_t advancedSubtitles = 0;
  bool autoAdjustSubtitle = false;
  bool directPlay = true;
  bool directStream = true;
  bool directStreamAudio = true;
  // Read by the media decision engine when it ranks candidate decisions.
  int32_t reservedInt1 = 1;
  int32_t reservedInt2 = 3;
  int32_t reservedInt3 = -1;
  bool reservedFlag1 = false;
  // The window with which the decision engine picks an entry of a part's
  // "requiredBandwidths" list.
  int32_t bandwidthWindow = 5000;
  bool autoAdjustQuality = false;
  bool reservedFlag2 = false;
  bool reservedFlag3 = true;
  // The required bandwidth of a directly played part is its size x 8 /
  // duration.
  bool estimateFromFileSize = false;
  bool reservedFlag4 = false;
  // When ranking candidate decisions, the smaller output area wins.
  bool preferSmallerMedia = true;
  // The graphics device the media decision engine consults, if any.
  std::optional<GPU> gpu;
};

// The name of a subtitle mode ("auto", "burn", "none", "sidecar",
// "embedded", "segmented"); "" for any other value.
std::string SubtitleModeName(int32_t mode);

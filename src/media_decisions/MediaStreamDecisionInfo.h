// The decision for one stream of a part: whether it is played as it is,
// copied, converted, burned in or left out, and the output values when it is
// converted. Filled by the thread making the decision, then read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/gpu/GpuInfo.h"
#include "media_decisions/AudioVideoProfile.h"

class TarnStream;
struct TranscodeAudioVideoProfile;

struct MediaStreamDecisionInfo {
  // Values of `decision`.
  static constexpr int32_t kDirectPlay = -1;
  static constexpr int32_t kCopy = 0;
  static constexpr int32_t kTranscode = 1;
  static constexpr int32_t kBurn = 2;
  static constexpr int32_t kCannotDeliver = 3;
  static constexpr int32_t kExcluded = 4;
  // The `quality` of a dummy stream.
  static constexpr int32_t kDummyQuality = -1000;
  static constexpr int32_t kNotSet = 2147483647;

  // The initial values below; `streamType` from the stream's "streamType"
  // (-1 when absent or without a stream). An empty stream stands for a
  // dummy stream that exists only in the output.
  explicit MediaStreamDecisionInfo(std::shared_ptr<TarnStream> stream);

  // The bandwidth the stream needs in kbit/s over `window`: 40 for a dummy
  // stream; for a stream not converted, its "bitrate" (with
  // `estimateFromFileSize`) or its "requiredBandwidths" entry for the window
  // (read with deep-analysis version `deepAnalysisVersion`); else from the
  // output `bitrate`: as it is when converted, twice it otherwise, a
  // subtitle's SubtitleBandwidth when it is not set. kNotSet when nothing
  // gives an estimate.
  int32_t requiredBandwidth(int32_t window, int32_t metadataType, int32_t deepAnalysisVersion,
                            bool estimateFromFileSize) const;

  std::shared_ptr<TarnStream> stream;
  int32_t decision = kDirectPlay;
  // Subtitle delivery: 0 inside the output, 1 sidecar file, 2 segments.
  int32_t location = 0;
  // 1 video, 2 audio, 3 subtitle.
  int32_t streamType = -1;
  int32_t width = 0;
  int32_t height = 0;
  int32_t quality = 99;
  bool dummy = false;
  double frameRate = 0;
  // Kilobits per second.
  int32_t bitrate = kNotSet;
  int32_t level = kNotSet;
  int32_t channels = 0;
  int32_t bitDepth = 0;
  uint64_t channelLayout = 0;
  int32_t samplingRate = 0;
  bool vbr = true;
  std::string colorTrc;
  std::string profile;
  bool closedCaptions = false;
  bool toneMapping = false;
  std::shared_ptr<const TranscodeAudioVideoProfile> transcodeTarget;
  std::shared_ptr<AudioVideoProfile> target;
  std::string encoder;
  std::string decoder;
  std::string hardwareDecoder;
  std::optional<GPU> gpu;
};

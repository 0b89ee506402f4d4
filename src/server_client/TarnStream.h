// One stream (video, audio, subtitle) of a part: a "Stream" element of a
// main-server document, or a stream made up by the system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server_client/TarnObject.h"

class TarnPart;
class XmlNode;

// The "streamType" values.
inline constexpr int32_t kVideoStream = 1;
inline constexpr int32_t kAudioStream = 2;
inline constexpr int32_t kSubtitleStream = 3;

class TarnStream : public TarnObject {
 public:
  // A stream without attributes.
  TarnStream();
  // A stream with the attributes of `element`.
  explicit TarnStream(const XmlNode& element);
  ~TarnStream() override;

  // The stream's own kinds ("index", "streamType", "channels", "bitrate", ...
  // as integers; "default", "forced", "selected" as booleans), then the
  // catalogue's stream map.
  AttributeType attributeType(std::string_view name) const override;
  // "Stream".
  std::string ElementName() const override;

  // True when "index" reads as a 32-bit integer (the stream lies inside the
  // media file; sidecar streams have none); only then is the value stored in
  // `out`, when given.
  bool getIndex(int32_t* out = nullptr) const;
  // "format", else "codec", else "".
  std::string getFormat() const;
  // getFormat for a subtitle stream; the "codec" attribute for any other.
  std::string getCodec() const;
  // The stream's "container"; else, for a stream inside the media file, the
  // "container" of `part` (the part this stream belongs to); else getFormat.
  std::string getSubtitleContainer(const TarnPart& part) const;
  // True when "loudnessAnalysisVersion" reads as exactly 0.02, the analysis
  // version the loudness adjustments rely on.
  bool hasLoudnessAnalysis() const;
};

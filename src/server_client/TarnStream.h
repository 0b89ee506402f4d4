// One stream (video, audio, subtitle) of a part: a "Stream" element of a
// main-server document, or a stream made up by the system.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "foundation/media/NumberParsing.h"
#include "foundation/media/Resolution.h"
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
  // A copy belongs to no part; assigning to a stream a part holds counts as
  // a change of its kind and selection (SelectionChanges).
  TarnStream(const TarnStream& other);
  TarnStream& operator=(const TarnStream& other);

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

  // get("streamType", out) and get("selected", out), read from values parsed
  // when the attributes last changed: decisions ask for them many times.
  bool getStreamType(int32_t& out) const { return cached(streamType_, "streamType", out); }
  bool getSelected(int32_t& out) const { return cached(selected_, "selected", out); }
  // TarnObject::getResolution, for a video stream from values parsed when
  // the attributes last changed (logging as it does): its size is asked for
  // by several steps of every decision.
  Resolution getResolution() const {
    int32_t width = 0;
    int32_t height = 0;
    if (cached(width_, "width", width) && cached(height_, "height", height)) return Resolution(width, height);
    return Resolution();
  }
  // "width" and "height" both read as 32-bit integers, from the values
  // parsed for a video stream when its attributes last changed (false for
  // any other stream): both are then present. Logs nothing.
  bool hasKeptSize() const {
    return width_.state == ParsedInteger::State::kValue && height_.state == ParsedInteger::State::kValue;
  }
  // The stream's kind, `absent` when "streamType" is absent or not an integer.
  int32_t streamTypeOr(int32_t absent) const {
    int32_t type = 0;
    return getStreamType(type) ? type : absent;
  }
  // "selected" reads as a non-zero integer.
  bool isSelected() const {
    int32_t selected = 0;
    return getSelected(selected) && selected != 0;
  }

  // Counts the changes of kind or selection of streams that a part holds,
  // in any part: a part keeps its selected streams while this stays as it
  // was when it chose them. Such changes are rare (streams are filled before
  // a part takes them), so the parts of every listing keep theirs.
  static uint64_t SelectionChanges() { return selectionChanges_.value.load(std::memory_order_relaxed); }

 protected:
  void attributesChanged() override;
  void attributesSetTo(std::span<const Properties::value_type> pairs) override;

 private:
  // One integer attribute as get() reads it.
  struct ParsedInteger {
    // kNotRead: not parsed beforehand, read when asked for.
    enum class State : uint8_t { kAbsent, kValue, kInvalid, kNotRead };
    State state = State::kAbsent;
    int32_t value = 0;
  };
  // Inline: every stream parses two to four values each time it changes.
  static ParsedInteger Parse(std::string_view text) {
    ParsedInteger parsed;
    if (text.empty()) return parsed;
    parsed.state =
        ParseWholeInt32(text, parsed.value) ? ParsedInteger::State::kValue : ParsedInteger::State::kInvalid;
    return parsed;
  }
  bool parsedVideo() const {
    return streamType_.state == ParsedInteger::State::kValue && streamType_.value == kVideoStream;
  }
  // Keeps the size parsed for a video stream (parsedVideo), marks it not
  // read for any other.
  void keepSize(std::string_view width, std::string_view height);
  bool cached(const ParsedInteger& parsed, std::string_view name, int32_t& out) const {
    if (parsed.state == ParsedInteger::State::kValue) {
      out = parsed.value;
      return true;
    }
    // Logs as get() does when invalid.
    if (parsed.state == ParsedInteger::State::kInvalid || parsed.state == ParsedInteger::State::kNotRead) {
      return get(name, out);
    }
    out = 0;
    return false;
  }

  friend class TarnPart;
  // Reading the kind and selection logs nothing: each is absent or a number.
  bool selectionReadsQuietly() const {
    return streamType_.state != ParsedInteger::State::kInvalid && selected_.state != ParsedInteger::State::kInvalid;
  }
  // Counts a change of kind or selection from `streamType` and `selected`
  // (the values before the change) when a part holds this stream.
  void noteSelectionChange(ParsedInteger streamType, ParsedInteger selected) {
    if (heldByPart_ && (!SameParse(streamType, streamType_) || !SameParse(selected, selected_))) {
      selectionChanges_.value.fetch_add(1, std::memory_order_relaxed);
    }
  }
  static bool SameParse(ParsedInteger a, ParsedInteger b) { return a.state == b.state && a.value == b.value; }

  // A cache line of its own: every selection read loads the count, and a
  // word written often beside it would make each load a miss.
  struct alignas(64) SelectionChangeCount {
    std::atomic<uint64_t> value;  // starts at 0
  };
  inline static SelectionChangeCount selectionChanges_;

  ParsedInteger streamType_;
  ParsedInteger selected_;
  // Parsed for video streams only.
  ParsedInteger width_;
  ParsedInteger height_;
  // Set by the part that takes the stream, never cleared: a stream may be in
  // several parts.
  bool heldByPart_ = false;
};

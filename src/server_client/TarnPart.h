// One file of a media version: a "Part" element with its streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "server_client/TarnObject.h"

class TarnStream;
class XmlNode;

class TarnPart : public TarnObject {
 public:
  // A part without attributes or streams.
  TarnPart();
  // A part with the attributes of `element` and one stream per "Stream"
  // child element, in document order; other children are ignored.
  explicit TarnPart(const XmlNode& element);
  ~TarnPart() override;

  // The part's own kinds ("index", "size", "duration", ... as integers,
  // "displayAspectRatio" and "fps" as reals), then the catalogue's part map.
  AttributeType attributeType(std::string_view name) const override;
  // "Part".
  std::string ElementName() const override;
  // The part element with its streams as children, also when there are none.
  void Serialize(ElementWriter& writer) const override;

  const std::vector<std::shared_ptr<TarnStream>>& streams() const { return streams_; }
  std::vector<std::shared_ptr<TarnStream>>& streams() { return streams_; }

  // Stream kinds are the "streamType" values of TarnStream.h.

  // "exists" and "accessible" both read as non-zero integers.
  bool isAccessible() const;
  // The streams chosen for playback: of each kind the last stream marked
  // "selected" (non-zero integer); an unmarked video or audio falls back to
  // the first stream of that kind, an unmarked subtitle stays empty.
  void selectedStreams(std::shared_ptr<TarnStream>& video, std::shared_ptr<TarnStream>& audio,
                       std::shared_ptr<TarnStream>& subtitle) const;
  // The selectedStreams entries as pointers to the part's streams (null
  // where there is none), without copies of the shared handles.
  struct SelectedStreamPointers {
    TarnStream* video = nullptr;
    TarnStream* audio = nullptr;
    TarnStream* subtitle = nullptr;
  };
  SelectedStreamPointers selectedStreamPointers() const;
  // The selectedStreams entry of `kind` (video, audio or subtitle); empty for
  // any other kind.
  std::shared_ptr<TarnStream> selectedStream(int32_t kind) const;
  // Appends the selected video, audio and subtitle streams that exist, in
  // that order.
  void selectedStreamList(std::vector<std::shared_ptr<TarnStream>>& out) const;
  // Appends, in order, the streams whose "streamType" reads as `kind`; for
  // -1 also those whose "streamType" is absent or not an integer.
  void streamsOfType(int32_t kind, std::vector<std::shared_ptr<TarnStream>>& out) const;
  // Some subtitle stream lies inside the file (has an integer "index").
  bool hasEmbeddedSubtitles() const;

 private:
  std::vector<std::shared_ptr<TarnStream>> streams_;
};

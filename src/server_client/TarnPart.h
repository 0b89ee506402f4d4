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
  // Appends `stream` (not null) to streams().
  void addStream(std::shared_ptr<TarnStream> stream);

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
  // Positions in streams_ of the selected streams; -1 where there is none.
  struct SelectedIndexes {
    int32_t video = -1;
    int32_t audio = -1;
    int32_t subtitle = -1;
  };
  static SelectedIndexes FindSelected(const std::vector<std::shared_ptr<TarnStream>>& streams);
  // The selection kept when the streams last changed, while no stream's kind
  // or selection changed since; else found afresh (always when reading some
  // stream's kind or selection logs, so that it logs at every read as
  // before). Every decision asks for it several times.
  SelectedIndexes selection() const;
  // Keeps the selection of the streams as they are now (const readers never
  // write it), and marks them as held by a part.
  void keepSelection();
  const std::shared_ptr<TarnStream>* slot(int32_t index) const {
    return index < 0 ? nullptr : &streams_[static_cast<std::size_t>(index)];
  }

  std::vector<std::shared_ptr<TarnStream>> streams_;
  // TarnStream::SelectionChanges() when the selection was kept.
  uint64_t keptAtChange_ = 0;
  SelectedIndexes kept_;
  // The number of streams the kept selection was found among; kNotKept when
  // none is kept.
  static constexpr uint32_t kNotKept = UINT32_MAX;
  uint32_t keptCount_ = kNotKept;
};

// Stream choices of parts and the codec, format and container of streams.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

// The stream's kind, -1 when "streamType" is absent or not an integer.
int32_t StreamKind(const TarnStream& stream) { return stream.streamTypeOr(-1); }

// An attribute that is absent or not an integer counts as not set, so `isAccessible` needs both of
// its flags present and non-zero.
bool IsSet(const PropertyContainer& object, std::string_view name) {
  int32_t value = 0;
  return object.get(name, value) && value != 0;
}

}  // namespace

bool TarnPart::isAccessible() const { return IsSet(*this, "exists") && IsSet(*this, "accessible"); }

// Finds all three choices in one pass. Video and audio fall back to the first stream of their
// kind, while subtitles have no fallback, so none selected means none shown. For video, audio,
// audio (selected), the result is video 0, audio 2 and no subtitle.
TarnPart::SelectedIndexes TarnPart::FindSelected(const std::vector<std::shared_ptr<TarnStream>>& streams) {
  SelectedIndexes found;
  int32_t firstVideo = -1;
  int32_t firstAudio = -1;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const TarnStream& stream = *streams[i];
    const auto index = static_cast<int32_t>(i);
    const int32_t kind = StreamKind(stream);
    if (kind == kVideoStream && firstVideo < 0) firstVideo = index;
    if (kind == kAudioStream && firstAudio < 0) firstAudio = index;
    if (stream.isSelected()) {
      if (kind == kVideoStream) {
        found.video = index;
      } else if (kind == kAudioStream) {
        found.audio = index;
      } else if (kind == kSubtitleStream) {
        found.subtitle = index;
      }
    }
    // Until all three kinds are found, a later selected stream replaces an earlier one of its
    // kind.
    if (found.video >= 0 && found.audio >= 0 && found.subtitle >= 0) break;
  }
  if (found.video < 0) found.video = firstVideo;
  if (found.audio < 0) found.audio = firstAudio;
  return found;
}

// Takes a snapshot that `selection` can reuse. The count is reset first and set last, so leaving
// early keeps no snapshot. Every stream is marked as held, even when one of them rules the
// snapshot out.
void TarnPart::keepSelection() {
  keptCount_ = kNotKept;
  bool quiet = streams_.size() < kNotKept;
  for (const auto& stream : streams_) {
    stream->heldByPart_ = true;
    quiet = quiet && stream->selectionReadsQuietly();
  }
  if (!quiet) return;
  // Read before the scan, so that a change counted during it makes the snapshot outdated.
  keptAtChange_ = TarnStream::SelectionChanges();
  kept_ = FindSelected(streams_);
  keptCount_ = static_cast<uint32_t>(streams_.size());
}

// The snapshot holds only while both the stream count and the change counter match. The counter is
// shared by all streams, so a change counted elsewhere merely costs a fresh scan, whose result is
// not kept.
TarnPart::SelectedIndexes TarnPart::selection() const {
  if (keptCount_ == streams_.size() && keptAtChange_ == TarnStream::SelectionChanges()) return kept_;
  return FindSelected(streams_);
}

namespace {

std::shared_ptr<TarnStream> SelectedSlotCopy(const std::shared_ptr<TarnStream>* slot) { return slot ? *slot : nullptr; }

}  // namespace

// Overwrites all three handles; a kind without a choice leaves its handle empty.
void TarnPart::selectedStreams(std::shared_ptr<TarnStream>& video, std::shared_ptr<TarnStream>& audio,
                               std::shared_ptr<TarnStream>& subtitle) const {
  const SelectedIndexes found = selection();
  video = SelectedSlotCopy(slot(found.video));
  audio = SelectedSlotCopy(slot(found.audio));
  subtitle = SelectedSlotCopy(slot(found.subtitle));
}

// Copies no handles, so the pointers are valid only while something, normally this part, keeps the
// streams alive.
TarnPart::SelectedStreamPointers TarnPart::selectedStreamPointers() const {
  const SelectedIndexes found = selection();
  const auto pointer = [this](int32_t index) {
    const std::shared_ptr<TarnStream>* found = slot(index);
    return found ? found->get() : nullptr;
  };
  return {pointer(found.video), pointer(found.audio), pointer(found.subtitle)};
}

// Through the fallback, a video or audio result may be a stream that nobody selected.
std::shared_ptr<TarnStream> TarnPart::selectedStream(int32_t kind) const {
  const SelectedIndexes found = selection();
  switch (kind) {
    case kVideoStream:
      return SelectedSlotCopy(slot(found.video));
    case kAudioStream:
      return SelectedSlotCopy(slot(found.audio));
    case kSubtitleStream:
      return SelectedSlotCopy(slot(found.subtitle));
    default:
      return nullptr;
  }
}

// Appends in the order video, audio, subtitle, without clearing `out`.
void TarnPart::selectedStreamList(std::vector<std::shared_ptr<TarnStream>>& out) const {
  const SelectedIndexes found = selection();
  for (const int32_t index : {found.video, found.audio, found.subtitle}) {
    if (index >= 0) out.push_back(streams_[static_cast<std::size_t>(index)]);
  }
}

void TarnPart::streamsOfType(int32_t kind, std::vector<std::shared_ptr<TarnStream>>& out) const {
  for (const auto& stream : streams_) {
    if (StreamKind(*stream) == kind) out.push_back(stream);
  }
}

// A subtitle stream counts as embedded when it has an integer "index".
bool TarnPart::hasEmbeddedSubtitles() const {
  for (const auto& stream : streams_) {
    if (StreamKind(*stream) == kSubtitleStream && stream->getIndex()) return true;
  }
  return false;
}

// `out` may be null when only presence matters, and is left untouched on failure.
bool TarnStream::getIndex(int32_t* out) const {
  int32_t index = 0;
  if (!get("index", index)) return false;
  if (out) *out = index;
  return true;
}

std::string TarnStream::getFormat() const {
  std::string format;
  if (get("format", format) || get("codec", format)) return format;
  return std::string();
}

std::string TarnStream::getCodec() const {
  if (StreamKind(*this) == kSubtitleStream) return getFormat();
  return getOrDefault("codec", "");
}

// The stream's own container wins. Otherwise an indexed stream lives inside the part and takes its
// container, such as "mkv", while one without an index is named by its own format, such as "srt".
std::string TarnStream::getSubtitleContainer(const TarnPart& part) const {
  std::string container;
  if (get("container", container)) return container;
  if (getIndex()) return part.getOrDefault("container", "");
  return getFormat();
}

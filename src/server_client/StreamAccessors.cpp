// Stream choices of parts and the codec, format and container of streams.
#include <string>

#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

// The stream's kind, -1 when "streamType" is absent or not an integer.
int32_t StreamKind(const TarnStream& stream) { return stream.streamTypeOr(-1); }

bool IsSet(const PropertyContainer& object, std::string_view name) {
  int32_t value = 0;
  return object.get(name, value) && value != 0;
}

}  // namespace

bool TarnPart::isAccessible() const { return IsSet(*this, "exists") && IsSet(*this, "accessible"); }

namespace {

// The selected stream of each kind (the first of its kind when none is
// selected), as pointers into the part's list: the shared handles are copied
// only for the stream a caller asks for.
struct SelectedStreamSlots {
  const std::shared_ptr<TarnStream>* video = nullptr;
  const std::shared_ptr<TarnStream>* audio = nullptr;
  const std::shared_ptr<TarnStream>* subtitle = nullptr;
};

SelectedStreamSlots FindSelectedStreams(const std::vector<std::shared_ptr<TarnStream>>& streams) {
  SelectedStreamSlots found;
  const std::shared_ptr<TarnStream>* firstVideo = nullptr;
  const std::shared_ptr<TarnStream>* firstAudio = nullptr;
  for (const auto& stream : streams) {
    const int32_t kind = StreamKind(*stream);
    if (kind == kVideoStream && !firstVideo) firstVideo = &stream;
    if (kind == kAudioStream && !firstAudio) firstAudio = &stream;
    if (stream->isSelected()) {
      if (kind == kVideoStream) {
        found.video = &stream;
      } else if (kind == kAudioStream) {
        found.audio = &stream;
      } else if (kind == kSubtitleStream) {
        found.subtitle = &stream;
      }
    }
    if (found.video && found.audio && found.subtitle) break;
  }
  if (!found.video) found.video = firstVideo;
  if (!found.audio) found.audio = firstAudio;
  return found;
}

std::shared_ptr<TarnStream> SelectedSlotCopy(const std::shared_ptr<TarnStream>* slot) { return slot ? *slot : nullptr; }

}  // namespace

void TarnPart::selectedStreams(std::shared_ptr<TarnStream>& video, std::shared_ptr<TarnStream>& audio,
                               std::shared_ptr<TarnStream>& subtitle) const {
  const SelectedStreamSlots found = FindSelectedStreams(streams_);
  video = SelectedSlotCopy(found.video);
  audio = SelectedSlotCopy(found.audio);
  subtitle = SelectedSlotCopy(found.subtitle);
}

TarnPart::SelectedStreamPointers TarnPart::selectedStreamPointers() const {
  const SelectedStreamSlots found = FindSelectedStreams(streams_);
  const auto pointer = [](const std::shared_ptr<TarnStream>* slot) { return slot ? slot->get() : nullptr; };
  return {pointer(found.video), pointer(found.audio), pointer(found.subtitle)};
}

std::shared_ptr<TarnStream> TarnPart::selectedStream(int32_t kind) const {
  const SelectedStreamSlots found = FindSelectedStreams(streams_);
  switch (kind) {
    case kVideoStream:
      return SelectedSlotCopy(found.video);
    case kAudioStream:
      return SelectedSlotCopy(found.audio);
    case kSubtitleStream:
      return SelectedSlotCopy(found.subtitle);
    default:
      return nullptr;
  }
}

void TarnPart::selectedStreamList(std::vector<std::shared_ptr<TarnStream>>& out) const {
  const SelectedStreamSlots found = FindSelectedStreams(streams_);
  for (const auto* slot : {found.video, found.audio, found.subtitle}) {
    if (slot) out.push_back(*slot);
  }
}

void TarnPart::streamsOfType(int32_t kind, std::vector<std::shared_ptr<TarnStream>>& out) const {
  for (const auto& stream : streams_) {
    if (StreamKind(*stream) == kind) out.push_back(stream);
  }
}

bool TarnPart::hasEmbeddedSubtitles() const {
  for (const auto& stream : streams_) {
    if (StreamKind(*stream) == kSubtitleStream && stream->getIndex()) return true;
  }
  return false;
}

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

std::string TarnStream::getSubtitleContainer(const TarnPart& part) const {
  std::string container;
  if (get("container", container)) return container;
  if (getIndex()) return part.getOrDefault("container", "");
  return getFormat();
}

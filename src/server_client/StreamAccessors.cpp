// Stream choices of parts and the codec, format and container of streams.
#include <string>

#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

// The stream's kind, -1 when "streamType" is absent or not an integer.
int32_t StreamKind(const TarnStream& stream) {
  int32_t kind = 0;
  return stream.get("streamType", kind) ? kind : -1;
}

bool IsSet(const PropertyContainer& object, std::string_view name) {
  int32_t value = 0;
  return object.get(name, value) && value != 0;
}

}  // namespace

bool TarnPart::isAccessible() const { return IsSet(*this, "exists") && IsSet(*this, "accessible"); }

void TarnPart::selectedStreams(std::shared_ptr<TarnStream>& video, std::shared_ptr<TarnStream>& audio,
                               std::shared_ptr<TarnStream>& subtitle) const {
  video.reset();
  audio.reset();
  subtitle.reset();
  std::shared_ptr<TarnStream> firstVideo;
  std::shared_ptr<TarnStream> firstAudio;
  for (const auto& stream : streams_) {
    const int32_t kind = StreamKind(*stream);
    if (kind == kVideoStream && !firstVideo) firstVideo = stream;
    if (kind == kAudioStream && !firstAudio) firstAudio = stream;
    if (IsSet(*stream, "selected")) {
      if (kind == kVideoStream) {
        video = stream;
      } else if (kind == kAudioStream) {
        audio = stream;
      } else if (kind == kSubtitleStream) {
        subtitle = stream;
      }
    }
    if (video && audio && subtitle) break;
  }
  if (!video) video = std::move(firstVideo);
  if (!audio) audio = std::move(firstAudio);
}

std::shared_ptr<TarnStream> TarnPart::selectedStream(int32_t kind) const {
  std::shared_ptr<TarnStream> video;
  std::shared_ptr<TarnStream> audio;
  std::shared_ptr<TarnStream> subtitle;
  selectedStreams(video, audio, subtitle);
  switch (kind) {
    case kVideoStream:
      return video;
    case kAudioStream:
      return audio;
    case kSubtitleStream:
      return subtitle;
    default:
      return nullptr;
  }
}

void TarnPart::selectedStreamList(std::vector<std::shared_ptr<TarnStream>>& out) const {
  std::shared_ptr<TarnStream> video;
  std::shared_ptr<TarnStream> audio;
  std::shared_ptr<TarnStream> subtitle;
  selectedStreams(video, audio, subtitle);
  for (auto* stream : {&video, &audio, &subtitle}) {
    if (*stream) out.push_back(std::move(*stream));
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

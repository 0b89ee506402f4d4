#include "server_client/StreamMetadata.h"

#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging/Log.h"
#include "foundation/media/MediaFormatNames.h"
#include "foundation/media/NumberParsing.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

constexpr std::string_view kLibraryIdentifier = "com.tarnapp.plugins.library";
constexpr const char* kMetadataPath = "/library/metadata/";
// Ids of the streams made up for parts that lack them; no real stream has
// them.
constexpr int64_t kMadeUpVideoStreamId = 2147483633;
constexpr int64_t kMadeUpAudioStreamId = 2147483634;
// Above this many bytes per millisecond an "m4a" file is not plain AAC audio.
constexpr uint64_t kMaxAacBytesPerMillisecond = 75;


bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool HasAttribute(const PropertyContainer& object, std::string_view name) {
  return object.properties().count(name) != 0;
}

// The frame width that goes with a frame height named by "videoResolution".
int32_t WidthForHeight(int32_t height) {
  switch (height) {
    case 360: return 640;
    case 480: return 720;
    case 720: return 1280;
    case 1080: return 1920;
    default: return static_cast<int32_t>((static_cast<int64_t>(height) * 16) / 9);
  }
}

// Gives `video` the frame size of `media` when it lacks a width or height.
void FillFrameSize(const TarnMedia& media, TarnStream& video) {
  // Most video streams have a size that parsed: no look-up then.
  if (video.hasKeptSize() || (HasAttribute(video, "width") && HasAttribute(video, "height"))) return;
  int32_t mediaWidth = 0;
  int32_t mediaHeight = 0;
  const bool hasWidth = media.get("width", mediaWidth);
  const bool hasHeight = media.get("height", mediaHeight);
  int32_t width = 0;
  int32_t height = 0;
  std::string resolution;
  if (hasWidth && hasHeight) {
    width = mediaWidth;
    height = mediaHeight;
  } else if (media.get("videoResolution", resolution)) {
    if (EqualsIgnoringCase(resolution, "sd")) {
      width = 480;
      height = 320;
    } else if (ParseWholeInt32(resolution, height)) {
      width = hasWidth ? mediaWidth : WidthForHeight(height);
    }
  }
  if (width > 0 && height > 0) {
    video.set("width", width);
    video.set("height", height);
  }
}

// The extension of the last path segment of `key`, from its last dot on.
std::string_view FileExtension(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  const std::string_view segment = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = segment.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : segment.substr(dot);
}

// A track without media gets one from its file extension.
void AddTrackMediaFromKey(TarnItem& track) {
  const std::string key = track.getOrDefault("key", "");
  const std::string_view extension = FileExtension(key);
  if (extension.empty()) return;
  const std::string container = AudioContainerForExtension(extension);
  std::string codec = AudioCodecForExtension(kAudioStream, extension);
  if (container == "mp4" && codec == "aac") {
    // Plain AAC is small per unit of time; a larger file holds something else.
    uint64_t size = 0;
    uint64_t totalTime = 0;
    if (!track.get("size", size)) size = 0;
    const bool plainAudio =
        track.get("totalTime", totalTime) && totalTime >= 1 && size / totalTime <= kMaxAacBytesPerMillisecond;
    if (!plainAudio) codec.clear();
  }
  if (container.empty() || codec.empty()) return;

  auto media = std::make_shared<TarnMedia>();
  media->set("container", container);
  media->set("audioCodec", codec);
  media->setStereo();
  auto part = std::make_shared<TarnPart>();
  part->set("container", container);
  part->set("audioCodec", codec);
  part->setStereo();
  auto stream = std::make_shared<TarnStream>();
  stream->set("codec", codec);
  part->addStream(std::move(stream));
  media->parts().push_back(std::move(part));
  track.media().push_back(std::move(media));
}

// Makes up the video stream (for a video item) and the audio stream (for a
// video item or a track) that `part` lacks from the attributes of `media`,
// kept only when they name a codec, and gives its video stream a frame size.
// Runs before every decision: a part that lacks nothing copies no handle.
void FillMissingPartStreams(const TarnMedia& media, TarnPart& part, bool video, bool videoOrTrack) {
  const TarnPart::SelectedStreamPointers selected = part.selectedStreamPointers();
  std::shared_ptr<TarnStream> madeUpVideo;
  if (video && !selected.video) {
    madeUpVideo = std::make_shared<TarnStream>();
    madeUpVideo->set("streamType", kVideoStream);
    madeUpVideo->setId(kMadeUpVideoStreamId);
    CopyAttribute(media, *madeUpVideo, "container");
    CopyAttribute(media, *madeUpVideo, "optimizedForStreaming");
    CopyAttribute(media, *madeUpVideo, "videoCodec", "codec");
    if (!madeUpVideo->getView("codec").empty()) part.addStream(madeUpVideo);
  }
  if (videoOrTrack && !selected.audio) {
    auto audioStream = std::make_shared<TarnStream>();
    audioStream->set("streamType", kAudioStream);
    audioStream->setId(kMadeUpAudioStreamId);
    CopyAttribute(media, *audioStream, "audioCodec", "codec");
    CopyAttribute(media, *audioStream, "audioChannels", "channels");
    if (!audioStream->getView("codec").empty()) part.addStream(std::move(audioStream));
  }
  TarnStream* videoStream = selected.video ? selected.video : madeUpVideo.get();
  if (videoStream) FillFrameSize(media, *videoStream);
}

}  // namespace

void TarnItem::fillMissingStreams() {
  // The decision that follows reads many attributes of the item's media,
  // parts, streams and tags, long since out of the cache: loaded together
  // from here on, while the walk below reaches the objects, instead of each
  // lookup waiting for its own; likewise for the item listed after this one,
  // which a listing converts next.
  prefetchElementAttributes();
  const bool video = IsVideoItemType(itemType_);
  const bool videoOrTrack = video || itemType_ == ItemType::Track;
  for (const std::shared_ptr<TarnMedia>& media : media_) {
    for (const std::shared_ptr<TarnPart>& part : media->parts()) {
      FillMissingPartStreams(*media, *part, video, videoOrTrack);
    }
  }
  if (itemType_ == ItemType::Track && media_.empty()) AddTrackMediaFromKey(*this);
}

void TarnMedia::fromPart(TarnItem& item) { item.fillMissingStreams(); }

namespace {

bool FetchStreamMetadata(const std::shared_ptr<TarnContainer>& container) {
  if (container->streamMetadata()) return true;
  std::string identifier;
  const bool library = container->get("identifier", identifier) && EqualsIgnoringCase(identifier, kLibraryIdentifier);
  std::vector<std::shared_ptr<TarnItem>>& items = container->items();
  const bool hasPlayable = std::any_of(items.begin(), items.end(), [](const auto& item) {
    return IsVideoItemType(item->itemType()) || item->itemType() == ItemType::Track;
  });
  if (!library || !hasPlayable) {
    container->setStreamMetadata(1);
    return true;
  }

  // The requested items: rating key, request order and position, sorted by
  // key and then order, so that each key's requests are met in order.
  struct Requested {
    int32_t ratingKey;
    std::size_t position;
    bool met;
  };
  std::vector<Requested> requested;
  requested.reserve(items.size());
  std::string keys;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ItemType type = items[i]->itemType();
    if (!IsVideoItemType(type) && type != ItemType::Track && type != ItemType::Photo) continue;
    int32_t ratingKey = -1;
    if (!items[i]->get("ratingKey", ratingKey) || ratingKey == -1) {
      Log::Printf(LogLevel::Warn, "Ignoring item without ratingKey attribute");
      continue;
    }
    if (!keys.empty()) keys += ',';
    keys += std::to_string(ratingKey);
    requested.push_back({ratingKey, i, false});
  }
  if (keys.empty()) {
    container->setStreamMetadata(1);
    return true;
  }
  std::stable_sort(requested.begin(), requested.end(),
                   [](const Requested& a, const Requested& b) { return a.ratingKey < b.ratingKey; });

  // Matched by rating key, not by position: an item the server leaves out of
  // its answer must not shift every later answer onto the wrong item. Each
  // full item replaces its listing item at once, so a long listing's two
  // sets of objects never exist side by side.
  // The server answers in the order asked, which is mostly rising keys: the
  // entry after the last one met is tried before a search.
  std::size_t next = 0;
  const auto merge = [&](std::shared_ptr<TarnItem> full) {
    int32_t ratingKey = -1;
    if (!full->get("ratingKey", ratingKey)) return;
    auto found = requested.begin() + static_cast<std::ptrdiff_t>(next);
    const bool nextFits = found != requested.end() && found->ratingKey == ratingKey && !found->met &&
                          (found == requested.begin() || std::prev(found)->ratingKey != ratingKey ||
                           std::prev(found)->met);
    if (!nextFits) {
      found = std::lower_bound(requested.begin(), requested.end(), ratingKey,
                               [](const Requested& entry, int32_t wanted) { return entry.ratingKey < wanted; });
      while (found != requested.end() && found->ratingKey == ratingKey && found->met) ++found;
      if (found == requested.end() || found->ratingKey != ratingKey) return;
    }
    found->met = true;
    next = static_cast<std::size_t>(found - requested.begin()) + 1;
    container->dropDeferredChildren(found->position);
    full->setContainerKey(items[found->position]->sharedContainerKey());
    items[found->position] = std::move(full);
  };
  const std::string key = kMetadataPath + keys;
  const std::shared_ptr<TarnContainer> answer = container->client()->getContainer(key, {}, {}, merge).first;
  if (!answer) {
    Log::Printf(LogLevel::Error, "%s - unable to get directory %s", "GetStreamMetadata", key.c_str());
    return false;
  }
  // Read as a whole (a short answer, or a long one the streamed read gave up
  // on): every item is matched again from the start.
  if (!answer->items().empty()) {
    for (Requested& entry : requested) entry.met = false;
    next = 0;
    for (std::shared_ptr<TarnItem>& full : answer->items()) merge(std::move(full));
  }
  container->setStreamMetadata(1);
  return true;
}

}  // namespace

bool GetStreamMetadata(const std::shared_ptr<TarnContainer>& container) {
  // The items no metadata copy replaced, whatever the outcome, read the
  // child elements their listing left unread.
  bool complete = false;
  try {
    complete = FetchStreamMetadata(container);
  } catch (...) {
    container->readDeferredChildren();
    throw;
  }
  container->readDeferredChildren();
  return complete;
}

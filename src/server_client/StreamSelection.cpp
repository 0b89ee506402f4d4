/*
 * Fills the record either from seven handles moved in as given, or from a media and a part alone,
 * where the part supplies the three streams.
 */
#include "server_client/StreamSelection.h"

#include <cassert>
#include <utility>

#include "server_client/TarnPart.h"

StreamSelection::StreamSelection(std::shared_ptr<TarnContainer> container, std::shared_ptr<TarnItem> item,
                                 std::shared_ptr<TarnMedia> media, std::shared_ptr<TarnPart> part,
                                 std::shared_ptr<TarnStream> videoStream, std::shared_ptr<TarnStream> audioStream,
                                 std::shared_ptr<TarnStream> subtitleStream)
    : container(std::move(container)),
      item(std::move(item)),
      media(std::move(media)),
      part(std::move(part)),
      videoStream(std::move(videoStream)),
      audioStream(std::move(audioStream)),
      subtitleStream(std::move(subtitleStream)) {}

StreamSelection::StreamSelection(std::shared_ptr<TarnMedia> media, std::shared_ptr<TarnPart> part)
    : media(std::move(media)), part(std::move(part)) {
  // `this->` matters here: the parameter of the same name has been moved from and is empty, so
  // testing it would fail for a valid part too.
  assert(this->part);
  if (this->part) this->part->selectedStreams(videoStream, audioStream, subtitleStream);
}

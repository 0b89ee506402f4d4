// One item together with the media version, part and streams chosen for it:
// the value the media decisions build and the DLNA side hands between its
// request handling and those decisions.
#pragma once

#include <memory>

class TarnContainer;
class TarnItem;
class TarnMedia;
class TarnPart;
class TarnStream;

struct StreamSelection {
  StreamSelection() = default;
  StreamSelection(std::shared_ptr<TarnContainer> container, std::shared_ptr<TarnItem> item,
                  std::shared_ptr<TarnMedia> media, std::shared_ptr<TarnPart> part,
                  std::shared_ptr<TarnStream> videoStream, std::shared_ptr<TarnStream> audioStream,
                  std::shared_ptr<TarnStream> subtitleStream);
  // No container or item; the streams are the part's selected streams
  // (TarnPart::selectedStreams). REQUIRES: `part` is not empty (in release
  // builds the streams then stay empty).
  StreamSelection(std::shared_ptr<TarnMedia> media, std::shared_ptr<TarnPart> part);

  // Each may be empty.
  std::shared_ptr<TarnContainer> container;
  std::shared_ptr<TarnItem> item;
  std::shared_ptr<TarnMedia> media;
  std::shared_ptr<TarnPart> part;
  std::shared_ptr<TarnStream> videoStream;
  std::shared_ptr<TarnStream> audioStream;
  std::shared_ptr<TarnStream> subtitleStream;
};

// The name the media decisions and client profiles use for the same record.
using MediaInformation = StreamSelection;

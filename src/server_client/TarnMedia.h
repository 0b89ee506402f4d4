// One media version of an item: a "Media" element with its parts.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "server_client/TarnObject.h"

class TarnItem;
class TarnPart;
class XmlNode;

class TarnMedia : public TarnObject {
 public:
  // A media version without attributes or parts.
  TarnMedia();
  // A media version with the attributes of `element` and one part per "Part"
  // child element (with its streams), in document order; other children are
  // ignored.
  explicit TarnMedia(const XmlNode& element);
  ~TarnMedia() override;

  // Prepares `item` for a media decision: item.fillMissingStreams()
  // (StreamMetadata.cpp).
  static void fromPart(TarnItem& item);

  // The media's own kinds ("width", "height", "bitrate", ... as integers,
  // "interlaced" and "optimizedForStreaming" as booleans, the aspect ratios
  // and "framesPerSecond" as reals), then the catalogue's media map.
  AttributeType attributeType(std::string_view name) const override;
  // "Media".
  std::string ElementName() const override;
  // The media element with its parts as children, also when there are none.
  void Serialize(ElementWriter& writer) const override;

  const std::vector<std::shared_ptr<TarnPart>>& parts() const { return parts_; }
  std::vector<std::shared_ptr<TarnPart>>& parts() { return parts_; }

 private:
  std::vector<std::shared_ptr<TarnPart>> parts_;
};

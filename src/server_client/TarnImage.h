// An image of an item: an "Image" or "OriginalImage" child, named after it.
#pragma once

#include "server_client/TarnNamedObject.h"

class TarnImage : public TarnNamedObject {
 public:
  // An image named as `element`, with its attributes.
  explicit TarnImage(const XmlNode& element) : TarnNamedObject(element) { readAttributes(element); }
};

// An image of an item: an "Image" or "OriginalImage" child, named after it.
#pragma once

#include "server_client/TarnObject.h"

class TarnImage : public TarnObject {
 public:
  // An image named as `element`, with its attributes.
  explicit TarnImage(const XmlNode& element) : TarnObject(element) { readAttributes(element); }
};

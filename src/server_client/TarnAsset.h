// Artwork and theme music of an item: a "Thumb", "Art", "ClearLogo" or
// "Theme" child, named after it.
#pragma once

#include "server_client/TarnNamedObject.h"

class TarnAsset : public TarnNamedObject {
 public:
  // An asset named as `element`, with its attributes.
  explicit TarnAsset(const XmlNode& element) : TarnNamedObject(element) { readAttributes(element); }
};

// A main-server object that keeps its element name in place: items, tags,
// artwork, images and groups of extras, whose names vary with the document.
//
// Threading: as PropertyContainer.
#pragma once

#include <string>

#include "server_client/TarnObject.h"

class XmlNode;

class TarnNamedObject : public TarnObject {
 public:
  // An object named as `element`; its attributes are read by the maker.
  explicit TarnNamedObject(const XmlNode& element);
  // An object named `elementName` with no element behind it.
  explicit TarnNamedObject(std::string elementName);
  // Inline, so that the destructors of the many items and tags take it in.
  ~TarnNamedObject() override = default;

  std::string ElementName() const override { return elementName_; }

 protected:
  const std::string& elementName() const override { return elementName_; }

 private:
  std::string elementName_;
};

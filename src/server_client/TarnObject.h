// The base of every main-server object: the attributes of one document
// element (PropertyContainer), written back as one element through the
// element writer (MediaObject). Objects are held by shared reference.
//
// Threading: as PropertyContainer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/media/MediaObject.h"
#include "foundation/media/Resolution.h"
#include "server_client/PropertyContainer.h"

class XmlNode;

class TarnObject : public PropertyContainer, public MediaObject {
 public:
  // An object with no attributes and no element name.
  TarnObject();
  // An object for `element`, named as the element. Attributes are not read
  // here: the maker calls readAttributes next. The name is held apart; the
  // classes whose objects a listing makes many of hold theirs in place
  // (TarnNamedObject) or answer a fixed one.
  explicit TarnObject(const XmlNode& element);
  // An object with the given element name and no element behind it.
  explicit TarnObject(std::string elementName);
  ~TarnObject() override;
  TarnObject(const TarnObject& other);
  TarnObject& operator=(const TarnObject& other);

  // The name of the element the object came from, or "".
  std::string ElementName() const override;
  // The object as one empty element: writeStart(writer, true).
  void Serialize(ElementWriter& writer) const override;

  // Stores every attribute of `element` in document order; a later attribute
  // of the same name, or one already in the map, is replaced.
  void readAttributes(const XmlNode& element);

  // set("id", decimal text of `id`).
  void setId(int64_t id);
  // set("audioChannels", "2").
  void setStereo();

  // Starts the element and writes its attributes: every attribute in name
  // order as a typed attribute (kind from attributeType), then every entry of
  // the Serializable attribute map; ends it as an empty element when `empty`,
  // else ends the start tag (the caller writes the children and ends the
  // element by name).
  void writeStart(ElementWriter& writer, bool empty) const;
  // Every attribute in name order through the writer's typed-attribute
  // operation.
  void writeAttributes(ElementWriter& writer) const;

  // "width" x "height" when both read as 32-bit integers, else 0x0.
  Resolution getResolution() const;

 protected:
  // The element name the object was made with ("" when none).
  virtual const std::string& elementName() const;

 private:
  // Null when the object was made without a name: media, parts and streams,
  // of which a listing makes the most, answer their fixed names and so carry
  // one pointer instead of a string.
  std::unique_ptr<const std::string> elementName_;
};

// When `source` has a non-empty `name`, stores its value on `target` under
// `targetName`, or under `name` when `targetName` is empty.
void CopyAttribute(const PropertyContainer& source, PropertyContainer& target, std::string_view name,
                   std::string_view targetName = {});

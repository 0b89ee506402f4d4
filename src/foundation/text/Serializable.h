// Records written out as one element with attributes, and the interface of
// the writer they are written to. The system defines no concrete writer: the
// caller supplies one, and what it makes of the element flag, the value kinds,
// the attribute types and the child mark is its own business.
//
// Threading: a Serializable is not synchronised; callers serialise access.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

// The kind of a main-server attribute (0 Text, 1 Integer, 2 Real, 3 Boolean);
// defined with the property containers.
enum class AttributeType : int32_t;

// One attribute value: a bool, an integer, another number kind or a text.
using SerializableValue = std::variant<bool, int32_t, int64_t, double, std::string>;

// Receives the elements of serialised records. Every operation any writing
// class of the system calls is here.
class ElementWriter {
 public:
  virtual ~ElementWriter() = default;

  // Opens an element; `flag` is the record's element flag.
  virtual void StartElement(std::string_view name, bool flag) = 0;
  virtual void WriteAttribute(std::string_view name, const SerializableValue& value) = 0;
  // Closes the element last started.
  virtual void EndElement() = 0;
  // An attribute whose text value is of the given kind.
  virtual void WriteTypedAttribute(std::string_view name, std::string_view value, AttributeType type) = 0;
  // Ends the start tag: child elements follow.
  virtual void EndStartTag() = 0;
  // Closes an element that has no children.
  virtual void EndEmptyElement() = 0;
  // Closes the named element after its children.
  virtual void EndElementNamed(std::string_view name) = 0;
  // Given before each child element is written.
  virtual void ChildMark() = 0;
};

// Base of records written as one element: an ordered map of named attribute
// values plus the attributes derived classes write themselves.
class Serializable {
 public:
  using AttributeMap = std::map<std::string, SerializableValue, std::less<>>;

  virtual ~Serializable() = default;

  // The element's name.
  virtual std::string ElementName() const = 0;

  // Serialize(writer); returns an empty pointer unless a derived class makes
  // a child object.
  virtual std::shared_ptr<Serializable> SerializeAndReturnChild(ElementWriter& writer) const;

  // Writes the object as one element: WriteElement with ElementName(), then
  // WriteExtraAttributes, then EndElement.
  virtual void Serialize(ElementWriter& writer) const;

  // Writes the derived class's own attributes; the base writes none. Write
  // them with WriteAttribute(..., skipIfMapped = true) so that an entry of the
  // attribute map of the same name wins.
  virtual void WriteExtraAttributes(ElementWriter& writer) const;

  // A second hook for derived classes; the base does nothing and never calls it.
  virtual void WriteMore(ElementWriter& writer) const;

  // Starts the element `name` with the element flag and writes every entry of
  // the attribute map, in key order.
  void WriteElement(ElementWriter& writer, std::string_view name) const;

  // Writes one attribute, unless `skipIfMapped` and the attribute map holds
  // `name` (it has been written by WriteElement already).
  void WriteAttribute(ElementWriter& writer, std::string_view name, const SerializableValue& value,
                      bool skipIfMapped) const;

  const AttributeMap& attributes() const { return attributes_; }
  AttributeMap& attributes() { return attributes_; }

  bool elementFlag() const { return elementFlag_; }

 protected:
  Serializable() = default;
  Serializable(const Serializable&) = default;
  Serializable& operator=(const Serializable&) = default;
  Serializable(Serializable&&) = default;
  Serializable& operator=(Serializable&&) = default;

  void setElementFlag(bool flag) { elementFlag_ = flag; }

 private:
  AttributeMap attributes_;
  bool elementFlag_ = false;
};

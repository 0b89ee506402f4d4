// The attribute map of every main-server object. Attributes stay the text the
// server sent and are parsed only when read through a typed getter. Names are
// compared byte by byte (case-sensitive); an attribute present with an empty
// value behaves as absent for every getter.
//
// Threading: no lock; whoever changes an object that other threads can see
// must keep them out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/media/NumberParsing.h"
#include "server_client/AttributeType.h"
#include "server_client/PropertyList.h"

class PropertyContainer {
 public:
  // Ordered by the byte order of the names.
  using Properties = PropertyList;

  PropertyContainer() = default;
  virtual ~PropertyContainer() = default;

  // The kind of the named attribute; Text here, overridden by classes with an
  // attribute-type table (names the table does not hold stay Text).
  virtual AttributeType attributeType(std::string_view name) const;

  // Typed reads. Each returns true with the value when the attribute is
  // present, non-empty and (for numbers) the whole value parses: an optional
  // '+' or '-', then decimal digits (integers) or a decimal floating-point
  // number (double), nothing around it. Otherwise `out` becomes "" or 0 and
  // the result is false; a present value that does not parse also logs
  // "get - invalid <name> value: <value>" at ERROR. Signed values outside the
  // type's range do not parse; the unsigned form negates a leading '-' modulo
  // 2^64. Booleans are read with the 32-bit form.
  // Inline up to the look-up, so that the key of a literal name is known
  // when compiling.
  // Numbers are parsed in line too: an absent attribute, the most common
  // answer, then costs no call at all, and only a value that does not parse
  // leaves the caller's code.
  bool get(std::string_view name, std::string& out) const { return CopyValue(find(name), out); }
  bool get(std::string_view name, int32_t& out) const { return getNumber<ParseWholeInt32>(name, out); }
  bool get(std::string_view name, uint64_t& out) const { return getNumber<ParseWholeUInt64>(name, out); }
  bool get(std::string_view name, int64_t& out) const { return getNumber<ParseWholeInt64>(name, out); }
  bool get(std::string_view name, double& out) const { return getNumber<ParseWholeDouble>(name, out); }

  // get(name1, out), and when that fails get(name2, out).
  bool getFirstOf(std::string_view name1, std::string_view name2, std::string& out) const;

  // The value, or `defaultValue` when the attribute is absent or empty.
  std::string getOrDefault(std::string_view name, std::string_view defaultValue) const {
    return std::string(find(name).value_or(defaultValue));
  }
  // The same without a copy: a view into the object, valid until the object
  // next changes.
  std::string_view getView(std::string_view name, std::string_view defaultValue = {}) const {
    return find(name).value_or(defaultValue);
  }
  // The 32-bit value, or `defaultValue` when get() gives none.
  int32_t getOrDefault(std::string_view name, int32_t defaultValue) const {
    int32_t value = 0;
    return get(name, value) ? value : defaultValue;
  }

  // Inserts the attribute or replaces its value.
  void set(std::string_view name, std::string_view value);
  // Stores the number as decimal text ("-42", no leading zeros).
  void set(std::string_view name, int32_t value);

  // Stores every (name, value) pair in the given order, as set() one after
  // the other would, in one pass. REQUIRES: no view points into this object.
  void setAll(std::vector<Properties::value_type> pairs);
  // The same for pairs the caller holds, which it sorts in place.
  void setAllFrom(std::span<Properties::value_type> pairs);

  // Reads the attributes of element `element` of the packed tree `tree` in
  // place (PropertyList::borrowElement): the object holds the tree instead of
  // copies of the texts. REQUIRES: the object has no attributes yet; the
  // element's attributes are plain.
  void borrowAttributes(std::shared_ptr<const PackedXmlTree> tree, uint32_t element);
  // Starts loading the attributes of the element the object reads in place
  // and of the elements inside it, and those of the element after it
  // (PropertyList::prefetchBorrowed), for a reader about to read many of
  // them; nothing for an object that holds its own.
  void prefetchElementAttributes() const { properties_.prefetchBorrowed(); }

  // Drops the attribute when present.
  void remove(std::string_view name);
  // Drops every attribute, keeping the room they took for the attributes
  // stored next (PropertyList::clearKeepingRoom).
  void clearKeepingRoom();

  // Copies every attribute of `other`; without `overwrite` a name already
  // present keeps its value.
  void merge(const PropertyContainer& other, bool overwrite);

  // Every attribute, in name order. The views it gives are valid until the
  // object next changes.
  const Properties& properties() const { return properties_; }

 protected:
  // Called after every change of the attributes, for classes that keep
  // values read from them. Not called while a base class constructs.
  virtual void attributesChanged() {}
  // Called instead of attributesChanged() when the attributes were set to
  // exactly `pairs` (in name order, one of each name), for classes that can
  // read their values from them at less cost than by looking each up.
  virtual void attributesSetTo(std::span<const Properties::value_type> pairs);

 private:
  // The value when present and non-empty.
  std::optional<std::string_view> find(std::string_view name) const {
    const std::optional<std::string_view> value = properties_.findValue(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  }

  // The tail of get() for text: `out` becomes the value, or "" when there
  // is none.
  static bool CopyValue(std::optional<std::string_view> value, std::string& out);
  // An attribute read as a number with `Parse`: 0 and false when absent or
  // not a number (the latter logged).
  template <auto Parse, typename Number>
  bool getNumber(std::string_view name, Number& out) const {
    out = 0;
    const std::optional<std::string_view> value = find(name);
    if (!value) return false;
    if (Parse(*value, out)) return true;
    out = 0;
    return RejectNumber(name, *value);
  }
  // Logs the number `value` of `name` that does not parse; false.
  [[gnu::cold]] static bool RejectNumber(std::string_view name, std::string_view value);

  Properties properties_;
};

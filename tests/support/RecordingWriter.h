// Test double: an element writer that records every call as one line of
// text, with each plain attribute's value kind, so tests can compare what an
// object wrote with an expected list.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "foundation/text/Serializable.h"
#include "server_client/AttributeType.h"

class RecordingWriter : public ElementWriter {
 public:
  // "start <name>" (+ " flag"), "attr <name>=<kind>:<value>" with the kinds
  // bool, int, int64, double and text, "typed <name>=<value> <type number>",
  // "end-start-tag", "end-empty", "end <name>", "end" and "child".
  std::vector<std::string> events;

  void StartElement(std::string_view name, bool flag) override {
    events.push_back("start " + std::string(name) + (flag ? " flag" : ""));
  }
  void WriteAttribute(std::string_view name, const SerializableValue& value) override {
    events.push_back("attr " + std::string(name) + "=" + Describe(value));
  }
  void EndElement() override { events.push_back("end"); }
  void WriteTypedAttribute(std::string_view name, std::string_view value, AttributeType type) override {
    events.push_back("typed " + std::string(name) + "=" + std::string(value) + " " +
                     std::to_string(static_cast<int>(type)));
  }
  void EndStartTag() override { events.push_back("end-start-tag"); }
  void EndEmptyElement() override { events.push_back("end-empty"); }
  void EndElementNamed(std::string_view name) override { events.push_back("end " + std::string(name)); }
  void ChildMark() override { events.push_back("child"); }

  static std::string Describe(const SerializableValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, bool>) {
            return v ? "bool:true" : "bool:false";
          } else if constexpr (std::is_same_v<T, int32_t>) {
            return "int:" + std::to_string(v);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return "int64:" + std::to_string(v);
          } else if constexpr (std::is_same_v<T, double>) {
            return "double:" + std::to_string(v);
          } else {
            return "text:" + v;
          }
        },
        value);
  }
};

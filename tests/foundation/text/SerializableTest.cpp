/*
 * Pins down the exact sequence of writer calls that Serializable makes. CallLogWriter turns each
 * call into a line of text, and small records are serialized into it so that whole sequences can
 * be compared. The expected order is the start of the element, the mapped attributes, the record's
 * own fields and the end. Further tests cover the clash between a mapped attribute and an own
 * field, and the two remaining entry points, SerializeAndReturnChild and WriteMore.
 */
#include "foundation/text/Serializable.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Records every writer call as one line of text.
class CallLogWriter : public ElementWriter {
 public:
  void StartElement(std::string_view name, bool flag) override {
    calls.push_back("start " + std::string(name) + (flag ? " flagged" : ""));
  }
  void WriteAttribute(std::string_view name, const SerializableValue& value) override {
    calls.push_back(std::string(name) + "=" + Describe(value));
  }
  void EndElement() override { calls.push_back("end"); }
  void WriteTypedAttribute(std::string_view name, std::string_view value, AttributeType type) override {
    calls.push_back(std::string(name) + ":" + std::to_string(static_cast<int32_t>(type)) + "=" + std::string(value));
  }
  void EndStartTag() override { calls.push_back("end start tag"); }
  void EndEmptyElement() override { calls.push_back("end empty"); }
  void EndElementNamed(std::string_view name) override { calls.push_back("end " + std::string(name)); }
  void ChildMark() override { calls.push_back("child"); }

  std::vector<std::string> calls;

 private:
  // The case numbers follow the order of the variant's alternatives, so reordering those makes
  // std::get throw on a mismatch. The type prefix lets a test tell an int32 3 from an int64 3.
  static std::string Describe(const SerializableValue& value) {
    switch (value.index()) {
      case 0:
        return std::get<bool>(value) ? "bool:true" : "bool:false";
      case 1:
        return "int32:" + std::to_string(std::get<int32_t>(value));
      case 2:
        return "int64:" + std::to_string(std::get<int64_t>(value));
      case 3:
        return "double:" + std::to_string(std::get<double>(value));
      default:
        return "text:" + std::get<std::string>(value);
    }
  }
};

class Empty : public Serializable {
 public:
  std::string ElementName() const override { return "Empty"; }
};

// A record with its own fields, written like the system's settings records.
class SettingsRecord : public Serializable {
 public:
  explicit SettingsRecord(bool skipIfMapped = true) : skipIfMapped_(skipIfMapped) {}
  std::string ElementName() const override { return "Settings"; }
  // Serialize calls this after writing the map. Both fields pass the same flag, which decides
  // whether a key already in the map suppresses the field.
  void WriteExtraAttributes(ElementWriter& writer) const override {
    WriteAttribute(writer, "videoQuality", int32_t{60}, skipIfMapped_);
    WriteAttribute(writer, "directPlay", true, skipIfMapped_);
  }
  using Serializable::setElementFlag;

 private:
  bool skipIfMapped_;
};

TEST(SerializableTest, EmptyRecordWritesOneElementAndNothingElse) {
  CallLogWriter writer;
  Empty().Serialize(writer);
  EXPECT_EQ(writer.calls, (std::vector<std::string>{"start Empty", "end"}));
}

TEST(SerializableTest, WritesMapInKeyOrderThenOwnFieldsThenEnd) {
  SettingsRecord settings;
  // The keys are inserted out of order on purpose, to show that the output is sorted by key. The
  // type of each value picks the alternative: 8000000000 does not fit in 32 bits and is stored as
  // int64, while a plain 3 becomes int32.
  settings.attributes()["zone"] = std::string("east");
  settings.attributes()["bitrate"] = int64_t{8000000000};
  settings.attributes()["ratio"] = 1.5;
  settings.attributes()["count"] = 3;
  settings.setElementFlag(true);

  CallLogWriter writer;
  settings.Serialize(writer);
  EXPECT_EQ(writer.calls,
            (std::vector<std::string>{"start Settings flagged", "bitrate=int64:8000000000", "count=int32:3",
                                      "ratio=double:1.500000", "zone=text:east", "videoQuality=int32:60",
                                      "directPlay=bool:true", "end"}));
}

TEST(SerializableTest, MappedAttributeWinsOnlyWhenSkipIfMappedIsSet) {
  struct Case {
    bool skipIfMapped;
    std::vector<std::string> expected;
  };
  // The map holds 80 and the record's own field is 60. With the flag set only 80 is written;
  // without it both appear, 80 first. directPlay is not in the map, so it is written either way.
  const Case cases[] = {
      {true, {"start Settings", "videoQuality=int32:80", "directPlay=bool:true", "end"}},
      {false, {"start Settings", "videoQuality=int32:80", "videoQuality=int32:60", "directPlay=bool:true", "end"}},
  };
  for (const Case& c : cases) {
    SettingsRecord settings(c.skipIfMapped);
    settings.attributes()["videoQuality"] = 80;
    CallLogWriter writer;
    settings.Serialize(writer);
    EXPECT_EQ(writer.calls, c.expected) << "skipIfMapped " << c.skipIfMapped;
  }
}

TEST(SerializableTest, SerializeAndReturnChildWritesTheElementAndReturnsNothing) {
  SettingsRecord settings;
  // A literal decays to a pointer, which can also convert to bool, so the last check makes sure
  // that it was stored as text.
  settings.attributes()["name"] = "text from a literal";
  CallLogWriter direct;
  settings.Serialize(direct);
  CallLogWriter viaChild;
  EXPECT_EQ(settings.SerializeAndReturnChild(viaChild), nullptr);
  EXPECT_EQ(viaChild.calls, direct.calls);
  EXPECT_EQ(direct.calls[1], "name=text:text from a literal");
}

// SettingsRecord overrides WriteExtraAttributes but not WriteMore, so this call reaches the base
// version.
TEST(SerializableTest, SecondHookWritesNothingInTheBase) {
  CallLogWriter writer;
  SettingsRecord().WriteMore(writer);
  EXPECT_TRUE(writer.calls.empty());
}

}  // namespace

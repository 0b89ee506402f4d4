/*
 * Checks how attributes of a stream are read as text, as numbers and as a loudness flag, and which
 * reads log an ERROR line. The numeric and loudness tests walk a case table, put at most one
 * attribute on a new stream, and compare the result together with the number of matching log
 * lines. One log capture serves a whole table, so it is cleared before each read whose lines are
 * counted.
 */
#include "server_client/AttributeHelpers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "server_client/TarnStream.h"
#include "support/SyslogCapture.h"

namespace {

TEST(GetAttributeTest, EmptyForMissingObjectOrAttribute) {
  auto stream = std::make_shared<TarnStream>();
  stream->set("codec", "aac");
  stream->set("profile", "");
  EXPECT_EQ(GetAttribute(stream, "codec"), "aac");
  EXPECT_EQ(GetAttribute(stream, "Codec"), "");
  // An attribute that is present but empty reads the same as a missing one, so callers can't tell
  // them apart from the result.
  EXPECT_EQ(GetAttribute(stream, "profile"), "");
  EXPECT_EQ(GetAttribute(std::shared_ptr<TarnStream>(), "codec"), "");
  EXPECT_EQ(GetAttribute(nullptr, "codec"), "");
}

TEST(GetNumberAttributeTest, ZeroForMissingOrInvalidValuesWithOneErrorLine) {
  struct Case {
    const char* text;  // nullptr: absent
    int32_t integer;
    float real;
    size_t integerErrors;
    size_t realErrors;
  };
  // The error counts differ where text is a valid real but no valid int32_t: "23.976" reads as 0
  // with one error, then as 23.976 with none. "1e300" is clamped to the largest float without an
  // error.
  const Case cases[] = {
      {"1080", 1080, 1080.0f, 0, 0},   {"-3", -3, -3.0f, 0, 0},      {"23.976", 0, 23.976f, 1, 0},
      {"2.5e1", 0, 25.0f, 1, 0},       {nullptr, 0, 0.0f, 0, 0},     {"", 0, 0.0f, 0, 0},
      {"25p", 0, 0.0f, 1, 1},          {" 25", 0, 0.0f, 1, 1},       {"nan", 0, 0.0f, 1, 1},
      {"1e300", 0, std::numeric_limits<float>::max(), 1, 0},
      {"99999999999", 0, 99999999999.0f, 1, 0},
  };
  SyslogCapture log;
  for (const Case& c : cases) {
    const std::string shown = c.text ? c.text : "(absent)";
    auto stream = std::make_shared<TarnStream>();
    if (c.text) stream->set("frameRate", c.text);
    log.clear();
    EXPECT_EQ(GetIntAttribute(stream, "frameRate"), c.integer) << shown;
    EXPECT_EQ(log.count(LOG_ERR, "get - invalid frameRate value: " + shown), c.integerErrors) << shown;
    log.clear();
    EXPECT_EQ(GetFloatAttribute(stream, "frameRate"), c.real) << shown;
    EXPECT_EQ(log.count(LOG_ERR, "get - invalid frameRate value: " + shown), c.realErrors) << shown;
  }
  // A null object reads as zero and logs nothing at all.
  log.clear();
  EXPECT_EQ(GetIntAttribute(nullptr, "width"), 0);
  EXPECT_EQ(GetFloatAttribute(std::shared_ptr<TarnStream>(), "frameRate"), 0.0f);
  EXPECT_TRUE(log.lines().empty());
}

TEST(LoudnessAnalysisTest, OnlyVersionPointZeroTwoCounts) {
  struct Case {
    const char* version;  // nullptr: absent
    bool analysed;
    size_t errors;
  };
  // The version is compared as a number, so "2.0e-2" and "+0.020" count as 0.02, while
  // "0.020000001" is already too far off.
  const Case cases[] = {
      {"0.02", true, 0},  {"2.0e-2", true, 0}, {"+0.020", true, 0}, {"0.020000001", false, 0},
      {"0.03", false, 0}, {"2", false, 0},     {"1", false, 0},      {"-1", false, 0},
      {nullptr, false, 0}, {"", false, 0},     {"abc", false, 1},
  };
  SyslogCapture log;
  for (const Case& c : cases) {
    const std::string shown = c.version ? c.version : "(absent)";
    log.clear();
    TarnStream stream;
    if (c.version) stream.set("loudnessAnalysisVersion", c.version);
    EXPECT_EQ(stream.hasLoudnessAnalysis(), c.analysed) << shown;
    EXPECT_EQ(log.count(LOG_ERR, "get - invalid loudnessAnalysisVersion value: " + shown), c.errors) << shown;
  }
}

}  // namespace

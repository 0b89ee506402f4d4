#include "server_client/AttributeHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/SyslogCapture.h"
#include "server_client/TarnStream.h"

namespace {

TEST(GetAttributeTest, EmptyForMissingObjectOrAttribute) {
  auto stream = std::make_shared<TarnStream>();
  stream->set("codec", "aac");
  stream->set("profile", "");
  EXPECT_EQ(GetAttribute(stream, "codec"), "aac");
  EXPECT_EQ(GetAttribute(stream, "Codec"), "");
  EXPECT_EQ(GetAttribute(stream, "profile"), "");
  EXPECT_EQ(GetAttribute(std::shared_ptr<TarnStream>(), "codec"), "");
  EXPECT_EQ(GetAttribute(nullptr, "codec"), "");
}

TEST(LoudnessAnalysisTest, OnlyVersionPointZeroTwoCounts) {
  struct Case {
    const char* version;  // nullptr: absent
    bool analysed;
    size_t errors;
  };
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

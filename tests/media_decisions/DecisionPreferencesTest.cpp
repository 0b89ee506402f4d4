/*
 * Checks how long an answer from decision_preferences stays fixed while the stored setting changes
 * underneath it. The parameterised tests run once for each row of a table: with no scope open,
 * within a decision scope, and within a request scope that spans several decisions. Each test
 * stores one text, asks, stores the other and asks again, so the answer shows whether it was kept
 * or read afresh. A separate test covers the hardware codec preference, which also depends on the
 * platform.
 */
#include "media_decisions/DecisionPreferences.h"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/system/HardwareCodecPlatform.h"
#include "media_decisions/HostedDeployment.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

// One preference a decision reads, with two stored texts and how the
// decision sees each.
struct PreferenceCase {
  // Used both as the settings key and as the test's name suffix, so it must be unique and hold
  // only characters that GoogleTest allows in names.
  const char* id;
  const char* first;
  const char* second;
  // Turns the answer into text, so that flags, a resolution and a mode string fit one table.
  std::function<std::string()> read;
  const char* firstSeen;
  const char* secondSeen;
};

std::string PreferenceFlagText(bool value) { return value ? "true" : "false"; }

// The two texts of a row must be seen differently, or a kept answer would look like a fresh one.
// For the resolution limit, "bad" does not parse and is seen as an empty text, against "1280x720".
const PreferenceCase kPreferenceCases[] = {
    {"TranscoderCanOnlyRemuxVideo", "1", "0", [] { return PreferenceFlagText(decision_preferences::TranscoderCanOnlyRemuxVideo()); },
     "true", "false"},
    {"AllowHighOutputBitrates", "0", "1", [] { return PreferenceFlagText(decision_preferences::AllowHighOutputBitrates()); },
     "false", "true"},
    {"SystemAudioCodecs", "1", "0", [] { return PreferenceFlagText(decision_preferences::SystemAudioCodecs()); }, "true",
     "false"},
    {"HardwareAcceleratedEncoders", "0", "1", [] { return PreferenceFlagText(decision_preferences::HardwareAcceleratedEncoders()); },
     "false", "true"},
    {"TranscoderVideoResolutionLimit", "1280x720", "bad",
     [] { return decision_preferences::TranscoderVideoResolutionLimit().toString(); }, "1280x720", ""},
    {"TranscoderHEVCEncodingMode", "never", "always", [] { return decision_preferences::TranscoderHevcEncodingMode(); },
     "never", "always"},
};

class DecisionPreferencesTest : public testing::TestWithParam<PreferenceCase> {
 protected:
  // Install returns the settings object, and store() later changes that same object through the
  // pointer.
  void SetUp() override { settings_ = &TestSettings::Install({}); }
  void store(const char* text) { settings_->set(GetParam().id, text); }
  std::string seen() const { return GetParam().read(); }

  TestSettings* settings_ = nullptr;
};

TEST_P(DecisionPreferencesTest, OutsideAScopeEachQuestionReadsTheSettings) {
  store(GetParam().first);
  EXPECT_EQ(seen(), GetParam().firstSeen);
  store(GetParam().second);
  EXPECT_EQ(seen(), GetParam().secondSeen);
}

TEST_P(DecisionPreferencesTest, DecisionScopeKeepsTheAnswerOfItsFirstQuestion) {
  store(GetParam().first);
  {
    const DecisionPreferencesScope decision(DecisionPreferencesScope::Span::kDecision);
    // Read at the first question, not when the scope starts.
    store(GetParam().second);
    // For SystemAudioCodecs, "1" is stored before the scope opens and "0" inside it, so this first
    // question gives "false". An answer taken when the scope opened would be "true".
    EXPECT_EQ(seen(), GetParam().secondSeen);
    store(GetParam().first);
    // The setting is back to the first text, yet the scope repeats its earlier answer.
    EXPECT_EQ(seen(), GetParam().secondSeen);
  }
  // The next decision reads afresh.
  const DecisionPreferencesScope next(DecisionPreferencesScope::Span::kDecision);
  EXPECT_EQ(seen(), GetParam().firstSeen);
}

TEST_P(DecisionPreferencesTest, RequestScopeKeepsOneAnswerForAllItsDecisions) {
  store(GetParam().first);
  {
    // Listings keep the answers through the request scope of the hosted
    // variable.
    const HostedDeploymentRequestScope request;
    {
      const DecisionPreferencesScope firstItem(DecisionPreferencesScope::Span::kDecision);
      // This first question fixes the answer for the whole request, although the decision scope
      // around it ends at once.
      EXPECT_EQ(seen(), GetParam().firstSeen);
    }
    store(GetParam().second);
    {
      const DecisionPreferencesScope nextItem(DecisionPreferencesScope::Span::kDecision);
      // A new decision after the change still gets the old answer, so it is kept by the request
      // and not by the decision.
      EXPECT_EQ(seen(), GetParam().firstSeen);
    }
    // The request's answer also holds between decisions, with no decision scope open.
    EXPECT_EQ(seen(), GetParam().firstSeen);
    {
      // A request within a request reads afresh.
      const DecisionPreferencesScope inner(DecisionPreferencesScope::Span::kRequest);
      const DecisionPreferencesScope decision(DecisionPreferencesScope::Span::kDecision);
      // The decision takes its answer from the innermost request, which has none yet and so reads
      // the second text.
      EXPECT_EQ(seen(), GetParam().secondSeen);
    }
    // Closing the inner request brings back the outer one's answer unchanged.
    EXPECT_EQ(seen(), GetParam().firstSeen);
  }
  EXPECT_EQ(seen(), GetParam().secondSeen);
}

INSTANTIATE_TEST_SUITE_P(EachPreference, DecisionPreferencesTest, testing::ValuesIn(kPreferenceCases),
                         [](const testing::TestParamInfo<PreferenceCase>& info) {
                           return std::string(info.param.id);
                         });

TEST(DecisionHardwareCodecsTest, RequestKeepsThePreferenceOnAHardwareCodecPlatform) {
  TestSettings& settings = TestSettings::Install({{"HardwareAcceleratedCodecs", "1"}});
  TempEnvironment env;
  // The hosted variable makes any machine such a platform.
  env.set("TARN_MEDIA_SERVER_IS_TORVEL", "1");
  // Asked before any scope opens, so this answer is not kept for the request below.
  EXPECT_TRUE(decision_preferences::HardwareCodecsEnabled());
  {
    const HostedDeploymentRequestScope request;
    const DecisionPreferencesScope decision(DecisionPreferencesScope::Span::kDecision);
    EXPECT_TRUE(decision_preferences::HardwareCodecsEnabled());
    settings.set("HardwareAcceleratedCodecs", "0");
    EXPECT_TRUE(decision_preferences::HardwareCodecsEnabled());
  }
  // Both scopes have ended, so the stored "0" counts at last, even though the hosted variable is
  // still set.
  EXPECT_FALSE(decision_preferences::HardwareCodecsEnabled());
  settings.set("HardwareAcceleratedCodecs", "1");
  env.set("TARN_MEDIA_SERVER_IS_TORVEL", std::nullopt);
  const DecisionPreferencesScope decision(DecisionPreferencesScope::Span::kDecision);
  // Without the variable the result depends on the machine running the test, so it is compared
  // with the platform's own answer instead of a fixed value. The preference is set to "1" again
  // first, since "0" would give false whatever the platform.
  EXPECT_EQ(decision_preferences::HardwareCodecsEnabled(), HardwareCodecsEnabled());
}

}  // namespace

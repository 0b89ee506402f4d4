/*
 * Answers each preference from a thread-local pointer to the current scope's Answers, or straight
 * from the settings when that pointer is null. The first question stores the value and sets its
 * bit in `known`; later ones find the bit and skip the read. Scopes form a stack through the saved
 * pointer, so they must close in reverse order on the thread that opened them.
 */
#include "media_decisions/DecisionPreferences.h"

#include "foundation/logging/SettingsSource.h"
#include "foundation/system/HardwareCodecPlatform.h"
#include "media_decisions/HostedDeployment.h"

namespace {

using Answers = DecisionPreferencesScope::Answers;

// The answers of the innermost scope; null outside any.
thread_local Answers* tAnswers = nullptr;
// The innermost scope that set tAnswers is a request scope.
thread_local bool tInRequest = false;

enum Known : uint32_t {
  kCanOnlyRemuxVideo = 1U << 0,
  kAllowHighOutputBitrates = 1U << 1,
  kSystemAudioCodecs = 1U << 2,
  kHardwareAcceleratedEncoders = 1U << 3,
  kResolutionLimit = 1U << 4,
  kHevcEncodingMode = 1U << 5,
  kHardwareCodecsEnabled = 1U << 6,
};

// Two words are needed so that a false answer is kept too: AllowHighOutputBitrates read as false
// leaves its bit set in `known` and clear in `flags`, and the next call returns false without a
// look-up.
bool KeptBool(Known bit, std::string_view id) {
  Answers* const answers = tAnswers;
  if (!answers) return GetSettings().getBool(id);
  if (!(answers->known & bit)) {
    if (GetSettings().getBool(id)) answers->flags |= bit;
    answers->known |= bit;
  }
  return (answers->flags & bit) != 0;
}

Resolution ReadResolutionLimit() {
  Resolution limit;
  limit.parse(GetSettings().getString("TranscoderVideoResolutionLimit"));
  return limit;
}

}  // namespace

namespace decision_preferences {

bool TranscoderCanOnlyRemuxVideo() { return KeptBool(kCanOnlyRemuxVideo, "TranscoderCanOnlyRemuxVideo"); }
bool AllowHighOutputBitrates() { return KeptBool(kAllowHighOutputBitrates, "AllowHighOutputBitrates"); }
bool SystemAudioCodecs() { return KeptBool(kSystemAudioCodecs, "SystemAudioCodecs"); }
bool HardwareAcceleratedEncoders() {
  return KeptBool(kHardwareAcceleratedEncoders, "HardwareAcceleratedEncoders");
}

Resolution TranscoderVideoResolutionLimit() {
  Answers* const answers = tAnswers;
  if (!answers) return ReadResolutionLimit();
  if (!(answers->known & kResolutionLimit)) {
    answers->resolutionLimit = ReadResolutionLimit();
    // Set after the value is stored, so a read that throws is tried again at the next question.
    answers->known |= kResolutionLimit;
  }
  return answers->resolutionLimit;
}

std::string TranscoderHevcEncodingMode() {
  Answers* const answers = tAnswers;
  if (!answers) return GetSettings().getString("TranscoderHEVCEncodingMode");
  if (!(answers->known & kHevcEncodingMode)) {
    answers->hevcEncodingMode = GetSettings().getString("TranscoderHEVCEncodingMode");
    answers->known |= kHevcEncodingMode;
  }
  return answers->hevcEncodingMode;
}

bool HardwareCodecsEnabled() {
  Answers* const answers = tAnswers;
  if (!answers) return HardwareCodecsEnabledRecently(&IsHostedDeployment);
  if (!(answers->known & kHardwareCodecsEnabled)) {
    if (HardwareCodecsEnabledRecently(&IsHostedDeployment)) answers->flags |= kHardwareCodecsEnabled;
    answers->known |= kHardwareCodecsEnabled;
  }
  return (answers->flags & kHardwareCodecsEnabled) != 0;
}

}  // namespace decision_preferences

// Only a decision scope inside a request stays inactive and leaves the thread's pointer alone. A
// decision scope inside another decision scope is active and starts with no answers.
DecisionPreferencesScope::DecisionPreferencesScope(Span span)
    : previous_(tAnswers), previousInRequest_(tInRequest), active_(span == Span::kRequest || !tInRequest) {
  if (!active_) return;
  tAnswers = &own_;
  tInRequest = span == Span::kRequest;
}

DecisionPreferencesScope::~DecisionPreferencesScope() {
  if (!active_) return;
  tAnswers = previous_;
  tInRequest = previousInRequest_;
}

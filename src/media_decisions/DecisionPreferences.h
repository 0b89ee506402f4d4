// The preferences media decisions read, kept by the innermost open scope of
// this thread: each is read from the settings at its first question and
// answered from the scope after that. Every item of a listing asks several
// of them, each a look-up in the preferences store; within one request their
// values are taken as they were at the first question. Outside any scope each
// question reads the settings.
//
// Threading: any thread; a scope answers for its own thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/media/Resolution.h"

namespace decision_preferences {

bool TranscoderCanOnlyRemuxVideo();
bool AllowHighOutputBitrates();
bool SystemAudioCodecs();
bool HardwareAcceleratedEncoders();
// "TranscoderVideoResolutionLimit" as Resolution::parse reads it (an empty
// resolution when it does not parse).
Resolution TranscoderVideoResolutionLimit();
// "TranscoderHEVCEncodingMode".
std::string TranscoderHevcEncodingMode();
// Hardware codecs are enabled: the preference "HardwareAcceleratedCodecs"
// on a platform that uses them (HardwareCodecsEnabledRecently, with the
// hosted variable as IsHostedDeployment() answers it).
bool HardwareCodecsEnabled();

}  // namespace decision_preferences

// Keeps the answers for one decision, or with kRequest for every decision of
// one request on this thread (the items of one listing). A decision scope
// inside a request scope keeps the request's answers; a request scope inside
// another starts afresh.
class DecisionPreferencesScope {
 public:
  enum class Span { kDecision, kRequest };
  explicit DecisionPreferencesScope(Span span);
  ~DecisionPreferencesScope();
  DecisionPreferencesScope(const DecisionPreferencesScope&) = delete;
  DecisionPreferencesScope& operator=(const DecisionPreferencesScope&) = delete;

  // What the scope read so far; `known` has a bit for each answer read.
  struct Answers {
    uint32_t known = 0;
    uint32_t flags = 0;
    Resolution resolutionLimit;
    std::string hevcEncodingMode;
  };

 private:
  Answers own_;
  Answers* previous_ = nullptr;
  bool previousInRequest_ = false;
  bool active_ = false;
};

#include "media_decisions/CodecAvailabilityScope.h"

#include <optional>
#include <string>
#include <vector>

#include "foundation/system/HardwareCodecPlatform.h"
#include "media_decisions/DecisionReuse.h"

namespace {

struct Answer {
  const CodecManager* manager;
  std::string implementation;
  CodecManagerType direction;
  bool available;
};

struct ThreadScope {
  bool open = false;
  std::optional<bool> hardwareCodecsEnabled;
  // A decision asks about a handful of modules: a short list beats a map.
  std::vector<Answer> answers;
};

thread_local ThreadScope tScope;

}  // namespace

CodecAvailabilityScope::CodecAvailabilityScope() : outermost_(!tScope.open) { tScope.open = true; }

CodecAvailabilityScope::~CodecAvailabilityScope() {
  if (!outermost_) return;
  tScope.open = false;
  tScope.answers.clear();  // keeps the capacity for the thread's next decision
  tScope.hardwareCodecsEnabled.reset();
}

std::optional<bool> CodecAvailabilityScope::Lookup(const CodecManager& manager, std::string_view implementation,
                                                   CodecManagerType direction) {
  if (!tScope.open) return std::nullopt;
  for (const Answer& answer : tScope.answers) {
    if (answer.manager == &manager && answer.direction == direction && answer.implementation == implementation) {
      return answer.available;
    }
  }
  return std::nullopt;
}

void CodecAvailabilityScope::Remember(const CodecManager& manager, std::string_view implementation,
                                      CodecManagerType direction, bool available) {
  if (!tScope.open) return;
  tScope.answers.push_back(Answer{&manager, std::string(implementation), direction, available});
}

void CodecAvailabilityScope::Forget() {
  tScope.answers.clear();
  // A decision made again would see the module that came in.
  DecisionReuseWatch::MarkNotReusable();
}

bool CodecAvailabilityScope::HardwareCodecsEnabledInScope() {
  if (!tScope.open) return HardwareCodecsEnabled();
  if (!tScope.hardwareCodecsEnabled) tScope.hardwareCodecsEnabled = HardwareCodecsEnabled();
  return *tScope.hardwareCodecsEnabled;
}

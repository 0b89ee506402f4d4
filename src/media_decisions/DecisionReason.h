// Why a decision refused something: a decision code and a translatable
// explanation. (Only the value is defined here; the translations that fill
// `text` come with the reason factories.)
#pragma once

#include <cstdint>
#include <memory>

class DeferredTranslation;

struct DecisionReason {
  // A DecisionCode value; 0 means no reason, and then `text` is empty.
  int32_t code = 0;
  std::shared_ptr<DeferredTranslation> text;
};

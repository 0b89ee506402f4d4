// Test helper: a client-profile limitation rule as the profile reader makes
// it, for tables of limitation cases.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client_profiles/ProfileLimitation.h"

// A rule of `scope` on `property`: a limit (`value`) or, with an empty value,
// a list of accepted values. Tests may still set its other fields (a code).
inline std::shared_ptr<ProfileLimitation> MakeRule(uint32_t scope, LimitationOperator op, std::string property,
                                                   std::string value, std::vector<std::string> list = {}) {
  auto rule = std::make_shared<ProfileLimitation>();
  rule->scope = scope;
  rule->op = op;
  rule->property = std::move(property);
  rule->value = std::move(value);
  rule->hasValue = !rule->value.empty();
  rule->valueKinds = ClassifyValue(rule->value);
  rule->list = std::move(list);
  return rule;
}

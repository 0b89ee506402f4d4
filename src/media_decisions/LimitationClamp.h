// The one rule walk behind ClampToLimitations (integers) and
// ClampRealToLimitations (frame rates): only the number type and its parser
// differ. Used by those two sources only.
//
// Threading: pure function over read-only rules; any thread.
#pragma once

#include <algorithm>
#include <string>
#include <type_traits>
#include <vector>

#include "client_profiles/ProfileLimitation.h"
#include "foundation/logging/Log.h"

// A rule's own limit: `parse(rule, number)` when the parser reads rules (a
// limit parsed where the rule was made), else `parse(rule.value, number)`.
template <typename Number, typename Parser>
bool ParseRuleLimit(Parser& parse, const ProfileLimitation& rule, Number& limit) {
  if constexpr (std::is_invocable_r_v<bool, Parser&, const ProfileLimitation&, Number&>) {
    return parse(rule, limit);
  } else {
    return parse(rule.value, limit);
  }
}

// Moves `value` into the bounds the rules set, in list order; `parse(text,
// number)` reads one rule value (see ParseRuleLimit). See ClampToLimitations
// for the rules. `Rules` is a range of rule handles or pointers (null entries
// skipped).
template <typename Number, typename Rules, typename Parser>
void ClampNumberToLimitations(const Rules& limitations, Number& value, bool clamp, bool forTranscode,
                              bool forDirectPlay, Parser parse) {
  for (const auto& rule : limitations) {
    if (!rule) continue;
    if ((rule->onlyTranscodes && !forTranscode) || (rule->onlyDirectPlay && !forDirectPlay)) continue;
    Number limit = 0;
    std::vector<Number> listed;
    if (!rule->list.empty()) {
      for (const std::string& entry : rule->list) {
        Number parsed = 0;
        if (!parse(entry, parsed)) {
          Log::Printf(LogLevel::Error, "[ClientProfile] Unable to cast limitation value %s", entry.c_str());
          return;
        }
        listed.push_back(parsed);
      }
      limit = listed.front();  // as written, before sorting
      std::sort(listed.begin(), listed.end());
    } else if (!ParseRuleLimit(parse, *rule, limit)) {
      Log::Printf(LogLevel::Error, "CPLE: unable to cast limitation value %s", rule->value.c_str());
      return;
    }

    bool stored = false;
    switch (rule->op) {
      case LimitationOperator::Match:
        if (listed.empty()) {
          value = limit;
        } else if (!clamp) {
          value = listed.back();
        } else {
          const auto fitting = std::lower_bound(listed.begin(), listed.end(), value);
          value = fitting == listed.end() ? listed.back() : *fitting;
        }
        stored = true;
        break;
      case LimitationOperator::UpperBound:
        if (!clamp || limit < value) {
          value = limit;
          stored = true;
        }
        break;
      case LimitationOperator::LowerBound:
        if (!clamp || limit > value) {
          value = limit;
          stored = true;
        }
        break;
      case LimitationOperator::NotMatch:
        break;
    }
    if (stored) clamp = true;
  }
}

#include "media_decisions/RealValueLimitations.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "Log.h"

bool ParseRealNumber(std::string_view text, double& out) {
  if (text.empty()) return false;
  double parsed = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, parsed);
  if (error != std::errc() || rest != end || !std::isfinite(parsed)) return false;
  out = parsed;
  return true;
}

void ClampRealToLimitations(const ProfileLimitationList& limitations, double& value, bool clamp, bool forTranscode,
                            bool forDirectPlay) {
  for (const auto& rule : limitations) {
    if (!rule) continue;
    if ((rule->onlyTranscodes && !forTranscode) || (rule->onlyDirectPlay && !forDirectPlay)) continue;
    double limit = 0;
    std::vector<double> listed;
    if (!rule->list.empty()) {
      for (const std::string& entry : rule->list) {
        double parsed = 0;
        if (!ParseRealNumber(entry, parsed)) {
          Log::Printf(LogLevel::Error, "[ClientProfile] Unable to cast limitation value %s", entry.c_str());
          return;
        }
        listed.push_back(parsed);
      }
      limit = listed.front();  // as written, before sorting
      std::sort(listed.begin(), listed.end());
    } else if (!ParseRealNumber(rule->value, limit)) {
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

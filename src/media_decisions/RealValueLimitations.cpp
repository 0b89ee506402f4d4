/*
 * Supplies the reading of real numbers to the shared ClampNumberToLimitations, so that owned and
 * borrowed rule lists are applied in the same way.
 */
#include "media_decisions/RealValueLimitations.h"

#include <charconv>
#include <cmath>
#include <string>

#include "media_decisions/LimitationClamp.h"

bool ParseRealNumber(std::string_view text, double& out) {
  if (text.empty()) return false;
  double parsed = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, parsed);
  // from_chars stops at the first character it cannot use, so "23.976fps" fails on rest != end. It
  // also accepts "inf" and "nan", which isfinite turns away.
  if (error != std::errc() || rest != end || !std::isfinite(parsed)) return false;
  out = parsed;
  return true;
}

void ClampRealToLimitations(const ProfileLimitationList& limitations, double& value, bool clamp, bool forTranscode,
                            bool forDirectPlay) {
  ClampNumberToLimitations(limitations, value, clamp, forTranscode, forDirectPlay,
                           [](const std::string& text, double& out) { return ParseRealNumber(text, out); });
}

void ClampRealToBorrowedLimitations(const BorrowedLimitationList& limitations, double& value, bool clamp,
                                    bool forTranscode, bool forDirectPlay) {
  ClampNumberToLimitations(limitations, value, clamp, forTranscode, forDirectPlay,
                           [](const std::string& text, double& out) { return ParseRealNumber(text, out); });
}

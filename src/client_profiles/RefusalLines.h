// The rule that ended a limitation walk by refusing, as its lines were
// written: enough to write the same lines again where the same walk would be
// repeated (WriteRefusalLines in LimitationEvaluation.h). The views borrow the
// judged object's value and the item's title: REQUIRES both stay unchanged
// while it is kept.
#pragma once

#include <string_view>

struct ProfileLimitation;

struct RefusalLines {
  // A rule of one object refused; the fields below describe it.
  bool known = false;
  const ProfileLimitation* rule = nullptr;
  // The value judged; empty for a required value that was missing.
  std::string_view actual;
  // The title the lines named; empty: none were written.
  std::string_view title;
  bool missingValue = false;
};

// The numeric codes of every decision reason, shared by the client-profile
// limitations and the media decisions.
#pragma once

#include <cstdint>

enum DecisionCode : int32_t {
  kDecisionNone = 0,
  kDecisionDirectPlay = 1000,
  kDecisionTranscode = 1001,
  // Neither direct play nor conversion.
  kDecisionNeither = 2000,
  // Codec unavailable for analysis, DRM, or Dolby Vision profile 5.
  kDecisionFileUnplayable = 2003,
  kDecisionFileMissing = 2012,
  kDecisionDirectPlayRefused = 3000,
  // Refused by the bitrate limit the client's settings impose.
  kDecisionSettingsBitrateRefused = 3001,
  kDecisionNotEnoughPower = 4002,
  kDecisionNoTranscodeProfile = 4005,
  kDecisionNoImplementation = 4007,
};

// The kind of a part decision from its two reason codes: 0 direct play when
// the direct-play code is 0, else 1 conversion, or 2 refused when the
// transcode code is set too.
constexpr int32_t PartDecisionKind(int32_t directPlayCode, int32_t transcodeCode) {
  if (directPlayCode == 0) return 0;
  return transcodeCode == 0 ? 1 : 2;
}

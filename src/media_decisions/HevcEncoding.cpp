/*
 * Settles whether HEVC may be the target by testing the target codec, then the preference, then
 * the source codec.
 */
#include "media_decisions/HevcEncoding.h"

#include <string>

#include "foundation/logging/Log.h"
#include "media_decisions/DecisionPreferences.h"

bool HevcEncodingAllowed(std::string_view targetCodec, std::string_view sourceCodec) {
  if (targetCodec != "hevc") return true;
  const std::string mode = decision_preferences::TranscoderHevcEncodingMode();
  if (mode == "never") return false;
  if (mode == "always") return true;
  if (mode != "hevc-sources") Log::Printf(LogLevel::Error, "Preferences: Unknown HEVC Encoding Mode");
  // An "h264" source gives false here, an "av1" source true.
  return sourceCodec == "hevc" || sourceCodec == "av1";
}

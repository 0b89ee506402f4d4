// Whether the conversion may encode HEVC, by the preference
// TranscoderHEVCEncodingMode.
#pragma once

#include <string_view>

// True for any target other than "hevc" (no preference is read). For "hevc"
// the mode is read on every call: "never" false, "always" true,
// "hevc-sources" true when the source codec is "hevc" or "av1". Any other
// mode logs an ERROR and counts as "hevc-sources".
bool HevcEncodingAllowed(std::string_view targetCodec, std::string_view sourceCodec);

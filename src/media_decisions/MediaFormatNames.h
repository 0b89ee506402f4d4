// The media-format vocabulary shared by the object model and the decision
// engine: canonical container names and what an audio file's extension says
// about its container and codec.
//
// All comparisons are whole-text and ignore ASCII letter case; results are
// lower case. The functions keep no state and may be called from any thread.
#pragma once

#include <string>
#include <string_view>

// The container name as the main server spells it: "jpeg" gives "jpg";
// "mkv", "mka" and "mks" give "matroska"; any other name comes back unchanged.
std::string NormalizeContainerName(std::string_view container);

// The container of an audio file, from its extension with the leading dot:
// ".mp3" "mp3", ".wma" "asf", ".m4a"/".m4b" "mp4", ".wav" "wav"; "" otherwise.
std::string AudioContainerForExtension(std::string_view extension);

// The codec of the audio in a file with that extension (leading dot
// included): ".mp3" "mp3", ".wma" "wmav2" ("wmv2" when streamType is 1, the
// video kind), ".m4a"/".m4b" "aac", ".wav" "pcm"; "" otherwise.
std::string AudioCodecForExtension(int streamType, std::string_view extension);

// The media-format vocabulary shared by the object model, the decision
// engine and the DLNA side: canonical container names, the MPEG-4 part 2 codec
// family, the file extension a container is offered under, and what an audio
// file's extension says about its container and codec.
//
// All comparisons are whole-text and ignore ASCII letter case; results are
// lower case. The functions keep no state and may be called from any thread.
#pragma once

#include <string>
#include <string_view>

// The container name as the main server spells it: "jpeg" gives "jpg";
// "mkv", "mka" and "mks" give "matroska"; any other name comes back unchanged.
std::string NormalizeContainerName(std::string_view container);

// True for the MPEG-4 part 2 codec names "mpeg4", "msmpeg4v1", "msmpeg4v2"
// and "msmpeg4v3"; false for every other name.
bool IsMpeg4FamilyCodec(std::string_view codec);

// The file extension, without a dot, under which a stream in `container` is
// offered: "mpegts" gives "m3u8" over the "hls" protocol and "ts" over any
// other; "jpeg" gives "jpg"; any other container comes back unchanged.
std::string ContainerToExtension(std::string_view container, std::string_view protocol);

// The container of an audio file, from its extension with the leading dot:
// ".mp3" "mp3", ".wma" "asf", ".m4a"/".m4b" "mp4", ".wav" "wav"; "" otherwise.
std::string AudioContainerForExtension(std::string_view extension);

// The codec of the audio in a file with that extension (leading dot
// included): ".mp3" "mp3", ".wma" "wmav2" ("wmv2" when streamType is 1, the
// video kind), ".m4a"/".m4b" "aac", ".wav" "pcm"; "" otherwise.
std::string AudioCodecForExtension(int streamType, std::string_view extension);

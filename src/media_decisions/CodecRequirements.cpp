/*
 * Fills the record of what a codec must do, either from plain values or from a stream's
 * attributes. The stream constructor always asks for a decoder and reads channels just for stream
 * type 2 and the size just for type 1, leaving the other fields at their defaults. Both
 * constructors can end in the "pcm" rule.
 */
#include "media_decisions/CodecRequirements.h"

#include <utility>

#include "foundation/media/Resolution.h"
#include "media_decisions/ChannelLayout.h"
#include "server_client/TarnStream.h"

CodecRequirements::CodecRequirements(bool hardwareWanted, std::string codec, CodecManagerType direction,
                                     std::string profile, bool skipProfileCheck)
    : hardwareWanted(hardwareWanted),
      codec(std::move(codec)),
      direction(direction),
      profile(std::move(profile)),
      skipProfileCheck(skipProfileCheck) {
  applyPcmRule();
}

CodecRequirements::CodecRequirements(const TarnStream& stream, bool hardwareWanted)
    : hardwareWanted(hardwareWanted), codec(stream.getCodec()), direction(kCodecDecoder) {
  int32_t rate = 0;
  if (stream.get("samplingRate", rate)) sampleRate = rate;
  profile = stream.getView("profile");
  int32_t streamType = -1;
  if (!stream.getStreamType(streamType)) streamType = -1;
  if (streamType == 2) {
    std::string layout;
    int32_t count = 0;
    if (stream.get("audioChannelLayout", layout)) {
      channels = ChannelLayoutFromString(layout.c_str()).channels;
    } else if (stream.get("channels", count)) {
      channels = count;
    } else {
      channels = 2;
    }
    applyPcmRule();
  } else if (streamType == 1) {
    const Resolution resolution = stream.getResolution();
    width = resolution.width;
    height = resolution.height;
  }
}

// Codec "pcm" with profile "pcm_s16le" becomes codec "pcm_s16le", a name the codec tables have a
// row for.
void CodecRequirements::applyPcmRule() {
  if (codec == "pcm" && !profile.empty()) codec = profile;
}

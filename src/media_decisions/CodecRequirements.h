// What a decoder or an encoder must do: the record the stream decisions hand
// to the codec manager's choice (CodecManager::chooseCodec,
// chooseHardwareDecoder) and to the codec test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/gpu/GpuInfo.h"
#include "media_decisions/CodecManagerType.h"

class TarnStream;

struct CodecRequirements {
  // Plain requirements: sizes, channels and rate 0, no GPU; then the "pcm"
  // rule (a codec "pcm" with a profile asks for the profile).
  CodecRequirements(bool hardwareWanted, std::string codec, CodecManagerType direction, std::string profile,
                    bool skipProfileCheck);
  // A decoder for a main-server stream: its codec, "samplingRate" and
  // "profile"; for audio the channel count of "audioChannelLayout" when
  // present, else "channels", else 2, then the "pcm" rule; for video the
  // stream's resolution. THROWS MediaCommon::FFException (or std::bad_alloc)
  // when libav rejects the stream's channel layout text.
  CodecRequirements(const TarnStream& stream, bool hardwareWanted);

  bool hardwareWanted = false;
  std::string codec;
  CodecManagerType direction = kCodecDecoder;
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;
  // 0 when not given.
  int32_t sampleRate = 0;
  std::string profile;
  // The software pass ignores the rows' profiles.
  bool skipProfileCheck = false;
  std::optional<GPU> gpu;

 private:
  void applyPcmRule();
};

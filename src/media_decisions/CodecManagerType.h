// The direction of a codec, shared by the codec tables and the codec manager
// (which exposes it as CodecManager::Type).
#pragma once

#include <cstdint>

enum CodecManagerType : int32_t {
  kCodecDecoder = 0,
  kCodecEncoder = 1,
};

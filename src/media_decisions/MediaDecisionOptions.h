// What the caller of a media decision asks for.
#pragma once

#include <cstdint>

struct MediaDecisionOptions {
  // -1 decides every media version and chooses the best; else that index.
  int32_t mediaIndex = -1;
  // -1 means all parts of the media; else that part.
  int32_t partIndex = -1;
  // No DEBUG lines and no display title (set while trying candidates).
  bool quiet = false;
  bool audioOnly = false;
  // Only a sidecar subtitle is wanted.
  bool subtitlesOnly = false;
  // Media marked "indirect" are not resolved.
  bool skipIndirect = false;
  bool allowHardwareEncoding = false;
  bool noHardwareDecoding = false;
  // Media whose "proxyType" is 42 are decided too.
  bool includeProxyType42 = false;
};

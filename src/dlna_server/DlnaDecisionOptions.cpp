/*
 * Sets the fixed choices for a media decision; fields not named here keep their defaults.
 */
#include "dlna_server/DlnaDecisionOptions.h"

MediaDecisionOptions DlnaDecisionOptions() {
  MediaDecisionOptions options;
  options.mediaIndex = -1;
  options.partIndex = 0;
  options.skipIndirect = true;
  options.allowHardwareEncoding = true;
  options.includeProxyType42 = true;
  return options;
}

#include "media_decisions/MediaDecisionContext.h"

#include "foundation/media/MediaSettings.h"
#include "server_client/TarnItem.h"

bool MediaDecisionContext::isVideoItem() const { return item && item->isVideo(); }

int32_t MediaDecisionContext::subtitlesMode() const {
  return settings ? settings->subtitles : MediaSettings::kSubtitlesAuto;
}

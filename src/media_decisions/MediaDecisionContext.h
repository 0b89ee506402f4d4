// The inputs of one decision for one protocol; made at the start of the
// decision and dropped at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client_profiles/ProfileLimitation.h"
#include "media_decisions/MediaDecisionOptions.h"

class ClientProfile;
class MediaSettings;
class TarnContainer;
class TarnItem;
struct TranscodeAudioVideoProfile;

struct MediaDecisionContext {
  // May be empty.
  std::shared_ptr<TarnContainer> sourceContainer;
  std::shared_ptr<TarnItem> item;
  std::shared_ptr<const ClientProfile> clientProfile;
  std::shared_ptr<const MediaSettings> settings;
  // Limitations derived from the settings.
  ProfileLimitationList settingsLimitations;
  // REQUIRES: outlives the context.
  const MediaDecisionOptions& options;
  std::string protocol;
  // 1 streaming, 2 static.
  int32_t context = 1;
  // The item's display title for log lines; empty when quiet.
  std::string title;
  // A target tried explicitly; may be empty.
  std::shared_ptr<const TranscodeAudioVideoProfile> forcedTarget;
};

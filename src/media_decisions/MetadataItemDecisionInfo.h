// The decision for one item, one client profile and the client's media
// settings: every media version decided and the one chosen. The root of the
// decision tree; refers only downward and keeps everything it names alive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/container/small_vector.hpp>

#include "client_profiles/DecisionReason.h"
#include "media_decisions/MediaItemDecisionInfo.h"

class ClientProfile;
class MediaSettings;
class TarnContainer;
class TarnItem;

struct MetadataItemDecisionInfo {
  std::shared_ptr<const ClientProfile> clientProfile;
  std::shared_ptr<const MediaSettings> settings;
  // May be empty.
  std::shared_ptr<TarnContainer> sourceContainer;
  std::shared_ptr<TarnItem> item;
  // 1 streaming, 2 static.
  int32_t context = 1;
  // -1: the best media version is chosen.
  int32_t mediaIndex = -1;
  // An item has one or two media versions as a rule: kept in the record for
  // those counts.
  using MediaDecisionList = boost::container::small_vector<std::shared_ptr<MediaItemDecisionInfo>, 2>;
  MediaDecisionList mediaDecisions;
  std::shared_ptr<MediaItemDecisionInfo> chosenMedia;
  std::string userAgent;
  std::string httpCookies;
  // 1000, 1001 or 2000, without text.
  DecisionReason generalReason;
  DecisionReason directPlayReason;
  DecisionReason transcodeReason;
};

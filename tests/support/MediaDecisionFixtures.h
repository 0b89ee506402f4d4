// Test helper: the inputs of a media decision built by hand: a client profile
// with direct-play entries and conversion targets, media settings, an item
// made from XML and a decision context over them. The codec manager is set
// up in a temporary folder so that codec choices need no real codec folder.
#pragma once

#include <locale>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/locale/generator.hpp>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/DecisionReason.h"
#include "foundation/media/MediaSettings.h"
#include "media_decisions/CodecManager.h"
#include "media_decisions/MediaDecisionContext.h"
#include "media_decisions/MediaDecisionOptions.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"
#include "support/TestObjects.h"
#include "support/TestSettings.h"

using Names = std::vector<std::string>;

inline AudioVideoProfileEntry MakeProfileEntry(std::string protocol, Names containers, Names videoCodecs = {},
                                               Names audioCodecs = {}, Names subtitleCodecs = {}) {
  AudioVideoProfileEntry entry;
  entry.protocol = std::move(protocol);
  entry.containers = std::move(containers);
  entry.videoCodecs = std::move(videoCodecs);
  entry.audioCodecs = std::move(audioCodecs);
  entry.subtitleCodecs = std::move(subtitleCodecs);
  return entry;
}

inline std::shared_ptr<TranscodeAudioVideoProfile> MakeTarget(AudioVideoProfileEntry entry, std::string id = "t",
                                                              int32_t context = TranscodeContext::kAll) {
  auto target = std::make_shared<TranscodeAudioVideoProfile>(context, entry.protocol, std::move(id));
  target->target = std::move(entry);
  return target;
}

// The code and English text of a reason, "0" alone for no reason.
// Built while the program starts, before any thread of ours runs: making a
// Boost.Locale locale resets the C library's time-zone state, which the
// logger's writer reads (unseen by ThreadSanitizer) when it stamps a line.
inline const std::locale kDecisionTextLocale = boost::locale::generator()("en_US.UTF-8");

inline std::string Rendered(const DecisionReason& reason) {
  std::string text = std::to_string(reason.code);
  if (reason.text) text += " " + reason.text->translate(kDecisionTextLocale);
  return text;
}

class MediaDecisionFixture {
 public:
  MediaDecisionFixture() {
    TestSettings::Install();
    CodecManager::ResetSingletonForTesting();
  }
  ~MediaDecisionFixture() { CodecManager::ResetSingletonForTesting(); }

  // `xml` is an item element with "Media", "Part" and "Stream" children.
  void setItem(ItemType type, const std::string& xml) { item = MakeTestItem(type, xml); }
  std::shared_ptr<TarnMedia> media() const { return item->media().at(0); }
  std::shared_ptr<TarnPart> part() const { return media()->parts().at(0); }
  // The n-th stream of the first part.
  std::shared_ptr<TarnStream> stream(size_t n) const { return part()->streams().at(n); }

  MediaDecisionContext context() const {
    return MediaDecisionContext{.sourceContainer = nullptr,
                                .item = item,
                                .clientProfile = profile,
                                .settings = settings,
                                .settingsLimitations = {},
                                .options = options,
                                .protocol = protocol,
                                .context = deliveryContext,
                                .title = "Film",
                                .forcedTarget = forcedTarget};
  }

  LogCapture log;
  TempEnvironment env;
  std::shared_ptr<ClientProfile> profile = std::make_shared<ClientProfile>();
  std::shared_ptr<MediaSettings> settings = std::make_shared<MediaSettings>();
  MediaDecisionOptions options;
  std::string protocol = "http";
  int32_t deliveryContext = TranscodeContext::kStreaming;
  std::shared_ptr<const TranscodeAudioVideoProfile> forcedTarget;
  std::shared_ptr<TarnItem> item;
};

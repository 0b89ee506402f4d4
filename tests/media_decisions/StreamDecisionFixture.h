// Test fixture of the audio and video stream decisions: a small hand-made
// client profile with one video and one music conversion target, the
// client's media settings, and an item whose one part holds the streams a
// test describes. The codec manager runs for real (software codecs, no
// hardware) over a temporary codec folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/TranscodeAudioVideoProfile.h"
#include "client_profiles/TranscodeTargetProfile.h"
#include "foundation/media/MediaSettings.h"
#include "media_decisions/CodecManager.h"
#include "media_decisions/MediaDecisionContext.h"
#include "media_decisions/MediaItemDecisionInfo.h"
#include "media_decisions/MediaPartDecisionInfo.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "support/LimitationRules.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"
#include "support/TestObjects.h"
#include "support/TestSettings.h"

class StreamDecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_ = &TestSettings::Install({{"logDebug", "1"},
                                        {"AllowHighOutputBitrates", "0"},
                                        {"TranscoderHEVCEncodingMode", "hevc-sources"},
                                        {"TranscoderVideoResolutionLimit", "0x0"}});
    CodecManager::ResetSingletonForTesting();
    mediaSettings_ = std::make_shared<MediaSettings>();
  }
  void TearDown() override { CodecManager::ResetSingletonForTesting(); }

  // The conversion target of video items: `containers` with these codecs.
  std::shared_ptr<TranscodeAudioVideoProfile> setVideoTarget(std::vector<std::string> containers,
                                                             std::vector<std::string> videoCodecs,
                                                             std::vector<std::string> audioCodecs) {
    videoTarget_ = std::make_shared<TranscodeAudioVideoProfile>(-1, "http", "video");
    videoTarget_->target.containers = std::move(containers);
    videoTarget_->target.videoCodecs = std::move(videoCodecs);
    videoTarget_->target.audioCodecs = std::move(audioCodecs);
    return videoTarget_;
  }
  std::shared_ptr<TranscodeAudioVideoProfile> setMusicTarget(std::vector<std::string> containers,
                                                             std::vector<std::string> audioCodecs) {
    musicTarget_ = std::make_shared<TranscodeAudioVideoProfile>(-1, "http", "music");
    musicTarget_->target.containers = std::move(containers);
    musicTarget_->target.audioCodecs = std::move(audioCodecs);
    return musicTarget_;
  }

  // Rules of the conversion target's codec profile for `codec` (video items:
  // the video codec profiles for video rules, the audio ones for audio).
  void addTargetCodecRules(bool audio, const std::string& codec, ProfileLimitationList rules) {
    auto codecProfile = std::make_shared<CodecProfile>();
    codecProfile->limitations = std::move(rules);
    auto& map = audio ? targetProfile_->audioCodecProfiles : targetProfile_->videoCodecProfiles;
    map[codec] = codecProfile;
  }

  // An item of `type` with one media version of one part in `container`
  // holding one stream per attribute text (XML attributes).
  void setItem(ItemType type, const std::string& container, const std::vector<std::string>& streams) {
    std::string xml = "<Video title=\"Film\" key=\"/library/metadata/1\"><Media container=\"" + container +
                      "\"><Part key=\"/library/parts/1/file\" container=\"" + container + "\">";
    for (const std::string& stream : streams) xml += "<Stream " + stream + "/>";
    xml += "</Part></Media></Video>";
    item_ = MakeTestItem(type, xml);
  }
  const std::shared_ptr<TarnMedia>& media() const { return item_->media().front(); }
  const std::shared_ptr<TarnPart>& part() const { return media()->parts().front(); }
  std::shared_ptr<TarnStream> stream(std::size_t index) const { return part()->streams().at(index); }

  MediaDecisionContext context() {
    auto profile = std::make_shared<ClientProfile>();
    profile->name = "Test";
    if (videoTarget_) profile->videoTranscodeTargets.push_back(videoTarget_);
    if (musicTarget_) profile->musicTranscodeTargets.push_back(musicTarget_);
    profile->videoTranscodeTargetProfiles.push_back(targetProfile_);
    profile->musicTranscodeTargetProfiles.push_back(targetProfile_);
    return MediaDecisionContext{nullptr,  item_, profile, mediaSettings_, settingsLimitations_,
                                options_, "*",   1,       "Film",         nullptr};
  }

  // The part's conversion target for the item's kind.
  std::shared_ptr<const TranscodeAudioVideoProfile> target() const {
    return item_->getMediaKind() == 1 ? videoTarget_ : musicTarget_;
  }

  LogCapture log_;
  TempEnvironment env_;
  TestSettings* settings_ = nullptr;
  std::shared_ptr<MediaSettings> mediaSettings_;
  ProfileLimitationList settingsLimitations_;
  MediaDecisionOptions options_;
  std::shared_ptr<TranscodeAudioVideoProfile> videoTarget_;
  std::shared_ptr<TranscodeAudioVideoProfile> musicTarget_;
  std::shared_ptr<TranscodeTargetProfile> targetProfile_ = std::make_shared<TranscodeTargetProfile>("*", -1);
  std::shared_ptr<TarnItem> item_;
  bool selectedStreamsOnly_ = false;
  bool concatenatedParts_ = false;
  bool burnSubtitles_ = false;

  template <typename Decide>
  std::shared_ptr<MediaStreamDecisionInfo> decide(Decide decideStream, std::size_t index, bool withTarget = true) {
    const MediaDecisionContext decisionContext = context();
    MediaItemDecisionInfo mediaDecision(item_, media(), 0);
    mediaDecision.selectedStreamsOnly = selectedStreamsOnly_;
    mediaDecision.concatenatedParts = concatenatedParts_;
    MediaPartDecisionInfo partDecision(media(), part(), "http");
    partDecision.burnSubtitles = burnSubtitles_;
    return decideStream(decisionContext, mediaDecision, partDecision, stream(index),
                        withTarget ? target() : std::shared_ptr<const TranscodeAudioVideoProfile>());
  }
};

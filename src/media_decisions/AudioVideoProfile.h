// The concrete output of one stream decision: one protocol, one container
// and at most one codec of each kind (never lists).
#pragma once

#include <memory>
#include <string>

#include "client_profiles/DecisionNodeBlocks.h"

struct AudioVideoProfile {
  AudioVideoProfile(std::string protocol, std::string container, std::string videoCodec, std::string audioCodec,
                    std::string subtitleCodec)
      : protocol(std::move(protocol)),
        container(std::move(container)),
        videoCodec(std::move(videoCodec)),
        audioCodec(std::move(audioCodec)),
        subtitleCodec(std::move(subtitleCodec)) {}

  // The three shapes; a photo target is a video target without a codec.
  // Made among the records of the decision being made.
  static std::shared_ptr<AudioVideoProfile> MakeVideo(std::string protocol, std::string container,
                                                      std::string videoCodec) {
    return MakeDecisionNode<AudioVideoProfile>(std::move(protocol), std::move(container), std::move(videoCodec), "",
                                               "");
  }
  static std::shared_ptr<AudioVideoProfile> MakeAudio(std::string protocol, std::string container,
                                                      std::string audioCodec) {
    return MakeDecisionNode<AudioVideoProfile>(std::move(protocol), std::move(container), "", std::move(audioCodec),
                                               "");
  }
  static std::shared_ptr<AudioVideoProfile> MakeSubtitle(std::string protocol, std::string container,
                                                         std::string subtitleCodec) {
    return MakeDecisionNode<AudioVideoProfile>(std::move(protocol), std::move(container), "", "",
                                               std::move(subtitleCodec));
  }

  std::string protocol;
  std::string container;
  std::string videoCodec;
  std::string audioCodec;
  std::string subtitleCodec;
};

// Why a media decision refused something: a decision code with a text for
// people, kept untranslated until it is shown (DeferredTranslation.h). Every
// reason is made by one of the factories below, so the messages stay the
// same wherever the reason comes from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client_profiles/DeferredTranslation.h"

struct DecisionReason {
  // The decision code; 0 means no reason.
  int32_t code = 0;
  // The explanation; empty when `code` is 0.
  DeferredTranslationHandle text;
};

// Copies the code and text of `candidate` into `reason` only while
// `reason`'s code is 0: the first reason found stays, later checks still run.
void SetFirstReason(DecisionReason& reason, const DecisionReason& candidate);

// "This app cannot play this item. The reason is: {1}." with `code` and the
// limitation detail as {1}.
DecisionReason ReasonAppCannotPlay(int32_t code, std::string detail);

// Code 2003.
DecisionReason ReasonCodecUnavailable();
DecisionReason ReasonFileContainsDrm();
// Code 2003 with the caller's text.
DecisionReason ReasonFileUnplayable(DeferredTranslationHandle text);
// Code 2012.
DecisionReason ReasonFileMissing();

// Code 3000: direct play refused.
DecisionReason ReasonDirectPlayDisabled();
DecisionReason ReasonContainerUnavailable();
DecisionReason ReasonMultiPartNeedsConversion();
DecisionReason ReasonProtocolNeedsConversion(std::string protocol);
DecisionReason ReasonNoMusicProfile(std::string protocol, std::string container, std::string codec);
DecisionReason ReasonNoPhotoProfile(std::string container);
DecisionReason ReasonSubtitleNeedsConversion();
DecisionReason ReasonNoVideoProfileWithSubtitle(std::string protocol, std::string container, std::string videoCodec,
                                                std::string audioCodec, std::string subtitleCodec);
DecisionReason ReasonSubtitleNotFirstEmbedded();
DecisionReason ReasonSubtitleMustBeExtracted();
DecisionReason ReasonSidecarSubtitleNotPlayable();
DecisionReason ReasonSidecarSubtitleMustBeSegmented();
DecisionReason ReasonSidecarSubtitleMustBeEmbedded();
DecisionReason ReasonAudioNotFirst();
DecisionReason ReasonEmbeddedSubtitlesMustBeRemoved();
DecisionReason ReasonBurnRequested();
// The texts are copied where the reason keeps them: most video items a
// profile cannot play directly get one of these.
DecisionReason ReasonNoVideoProfile(std::string_view protocol, std::string_view container,
                                    std::string_view videoCodec);
DecisionReason ReasonNoVideoAudioProfile(std::string_view protocol, std::string_view container,
                                         std::string_view videoCodec, std::string_view audioCodec);

// Code 4002.
DecisionReason ReasonNotEnoughCpu();
// Code 4005.
DecisionReason ReasonNoConversionProfile(std::string protocol);
// Code 4007: "Cannot convert this item. Implementation for {1} {2} '{3}' not
// found." {1} is the translated stream kind ("video", "audio", "subtitle" for
// stream types 1 to 3, "" otherwise), {2} the translated role ("encoder" or
// "decoder"), {3} the codec name unchanged.
DecisionReason ReasonNoImplementation(int32_t streamType, std::string role, std::string codec);

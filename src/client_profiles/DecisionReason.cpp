/*
 * Builds the reasons a media decision gives for a refusal, pairing a numeric code with an English
 * message whose translation waits until somebody reads it. The factories pass through Plain for a
 * fixed message or WithTexts for one with placeholders, except two that assemble the pair
 * themselves: one takes a finished text from its caller, the other nests translations inside a
 * translation. No text is formatted here: the message and its arguments are stored, and rendering
 * happens later in DeferredTranslation. SetFirstReason then lets a chain of checks keep the
 * earliest reason, which works because the codes defined here are not 0.
 */
#include "client_profiles/DecisionReason.h"

#include <string_view>
#include <utility>

#include "client_profiles/DecisionNodeBlocks.h"

namespace {

// Shared by three factories (codec unavailable, DRM, caller's text), so code that must tell these
// cases apart cannot do it by the number; the text alone differs.
constexpr int32_t kFileUnplayable = 2003;
constexpr int32_t kFileMissing = 2012;
// Carried by all the direct play refusals below. A new refusal of that kind needs a new message,
// not a new code.
constexpr int32_t kDirectPlayRefused = 3000;
// This code and the two after it have one factory each, so here the number alone identifies the
// reason.
constexpr int32_t kNotEnoughCpu = 4002;
constexpr int32_t kNoConversionProfile = 4005;
constexpr int32_t kNoImplementation = 4007;

// A reason's text is made among the records of the decision being made
// (DecisionNodeBlocks.h). `message` is a literal: kept without a copy.
DecisionReason Plain(int32_t code, const char* message) {
  // LiteralMessage selects the constructor that keeps a view of the characters, so `message` must
  // outlive the reason. A pointer into a temporary string would leave the translation reading
  // freed memory.
  return {code, MakeDecisionNode<DeferredTranslation>(LiteralMessage{message})};
}

// The arguments (texts or views of them) become the translation's texts
// where it is made, without copies on the way.
template <typename... Args>
DecisionReason WithTexts(int32_t code, const char* literal, Args&&... args) {
  // Wrapped once for whichever branch is compiled; as in Plain, the pointer must be to a string
  // literal.
  const LiteralMessage message{literal};
  using Text = std::string;
  // The number of arguments picks the class at compile time, and the first argument fills {1}, the
  // second {2} and so on. Placeholders in `literal` are not checked against the arguments, so the
  // two must be kept in step by hand.
  if constexpr (sizeof...(Args) == 1) {
    return {code, MakeDecisionNode<DeferredTranslation1<Text>>(message, std::forward<Args>(args)...)};
  } else if constexpr (sizeof...(Args) == 2) {
    return {code, MakeDecisionNode<DeferredTranslation2<Text, Text>>(message, std::forward<Args>(args)...)};
  } else if constexpr (sizeof...(Args) == 3) {
    return {code, MakeDecisionNode<DeferredTranslation3<Text, Text, Text>>(message, std::forward<Args>(args)...)};
  } else if constexpr (sizeof...(Args) == 4) {
    return {code, MakeDecisionNode<DeferredTranslation4<Text, Text, Text, Text>>(message, std::forward<Args>(args)...)};
  } else {
    // Stops the build for no arguments as well as for six or more. A sixth text would need a
    // further class, its instantiation in DeferredTranslation.cpp and a branch here.
    static_assert(sizeof...(Args) == 5);
    return {code, MakeDecisionNode<DeferredTranslation5<Text, Text, Text, Text, Text>>(message, std::forward<Args>(args)...)};
  }
}

// The words serve as message identifiers, since ReasonNoImplementation wraps the result in a
// translation of its own. They must stay literals because they are kept as a LiteralMessage.
const char* StreamKindWord(int32_t streamType) {
  switch (streamType) {
    case 1:
      return "video";
    case 2:
      return "audio";
    case 3:
      return "subtitle";
    default:
      return "";
  }
}

}  // namespace

// The caller chooses the code here. It must not be 0, or SetFirstReason would take the result for
// no reason and let a later candidate replace it.
DecisionReason ReasonAppCannotPlay(int32_t code, std::string detail) {
  return WithTexts(code, "This app cannot play this item. The reason is: {1}.", std::move(detail));
}

DecisionReason ReasonCodecUnavailable() {
  return Plain(kFileUnplayable, "File is unplayable. Codec is unavailable for analysis.");
}

DecisionReason ReasonFileContainsDrm() { return Plain(kFileUnplayable, "File contains DRM"); }

// The handle is moved in unchecked: a null one yields code 2003 with no text.
DecisionReason ReasonFileUnplayable(DeferredTranslationHandle text) { return {kFileUnplayable, std::move(text)}; }

DecisionReason ReasonFileMissing() { return Plain(kFileMissing, "File is missing"); }

DecisionReason ReasonDirectPlayDisabled() {
  return Plain(kDirectPlayRefused, "App cannot direct play this item. Direct play is disabled.");
}

DecisionReason ReasonContainerUnavailable() {
  return Plain(kDirectPlayRefused, "App cannot direct play this item. Container is unavailable for analysis.");
}

DecisionReason ReasonMultiPartNeedsConversion() {
  return Plain(kDirectPlayRefused,
               "App cannot direct play this item. Multi-part media requires a conversion when all parts are "
               "selected.");
}

// Taken by value and moved on, so a caller that hands over a temporary pays for no copy. With
// "hls" the English text ends "in order to use the hls protocol."
DecisionReason ReasonProtocolNeedsConversion(std::string protocol) {
  return WithTexts(kDirectPlayRefused,
                   "App cannot direct play this item. Media must be converted in order to use the {1} protocol.",
                   std::move(protocol));
}

// All three parameters are strings, so swapping two of them at a call still compiles and merely
// gives a wrong sentence. The order here must follow {1} to {3}.
DecisionReason ReasonNoMusicProfile(std::string protocol, std::string container, std::string codec) {
  return WithTexts(kDirectPlayRefused,
                   "App cannot direct play this item. No direct play music profile exists for protocol {1}, with "
                   "container {2} using codec {3}.",
                   std::move(protocol), std::move(container), std::move(codec));
}

DecisionReason ReasonNoPhotoProfile(std::string container) {
  return WithTexts(kDirectPlayRefused, "App cannot direct play this item. No direct play photo profile exists for {1}.",
                   std::move(container));
}

DecisionReason ReasonSubtitleNeedsConversion() {
  return Plain(kDirectPlayRefused,
               "App cannot direct play this item. Item requires conversion of selected subtitle stream.");
}

// The widest message, using all five arguments WithTexts can take.
DecisionReason ReasonNoVideoProfileWithSubtitle(std::string protocol, std::string container, std::string videoCodec,
                                                std::string audioCodec, std::string subtitleCodec) {
  return WithTexts(kDirectPlayRefused,
                   "App cannot direct play this item. No direct play video profile exists for protocol {1}, with "
                   "container {2}, using video codec {3}, audio codec {4}, and subtitle codec {5}.",
                   std::move(protocol), std::move(container), std::move(videoCodec), std::move(audioCodec),
                   std::move(subtitleCodec));
}

DecisionReason ReasonSubtitleNotFirstEmbedded() {
  return Plain(kDirectPlayRefused,
               "App cannot direct play this item. Selected embedded subtitle stream is not the first embedded "
               "subtitle stream.");
}

DecisionReason ReasonSubtitleMustBeExtracted() {
  return Plain(kDirectPlayRefused,
               "App cannot direct play this item. Selected embedded subtitle stream must be extracted to sidecar.");
}

// The three sidecar refusals from here on differ in the remedy their text implies (none,
// segmenting, embedding), while the code is the same.
DecisionReason ReasonSidecarSubtitleNotPlayable() {
  return Plain(kDirectPlayRefused,
               "App cannot direct play this item. Selected sidecar subtitle stream cannot be direct played.");
}

DecisionReason ReasonSidecarSubtitleMustBeSegmented() {
  return Plain(kDirectPlayRefused,
               "App cannot direct play this item. Selected sidecar subtitle stream must be segmented.");
}

DecisionReason ReasonSidecarSubtitleMustBeEmbedded() {
  return Plain(kDirectPlayRefused,
               "App cannot direct play this item. Selected sidecar subtitle stream must be embedded.");
}

DecisionReason ReasonAudioNotFirst() {
  return Plain(kDirectPlayRefused,
               "App cannot direct play this item. Selected audio stream is not the first audio stream and app "
               "cannot select audio streams in direct play.");
}

DecisionReason ReasonEmbeddedSubtitlesMustBeRemoved() {
  return Plain(kDirectPlayRefused,
               "App cannot direct play this item. Embedded subtitles must be removed for direct play.");
}

DecisionReason ReasonBurnRequested() {
  return Plain(kDirectPlayRefused,
               "App cannot direct play this item. App requested burned subtitles and conversion of video is "
               "required to burn subtitles.");
}

// The views are turned into strings while the translation is constructed, so what they point at
// need not live beyond this call.
DecisionReason ReasonNoVideoProfile(std::string_view protocol, std::string_view container,
                                    std::string_view videoCodec) {
  return WithTexts(kDirectPlayRefused,
                   "App cannot direct play this item. No direct play video profile exists for protocol {1}, with "
                   "container {2}, and video codec {3}.",
                   protocol, container, videoCodec);
}

// Same rule for the views as in ReasonNoVideoProfile, with the audio codec added as {4}.
DecisionReason ReasonNoVideoAudioProfile(std::string_view protocol, std::string_view container,
                                         std::string_view videoCodec, std::string_view audioCodec) {
  return WithTexts(kDirectPlayRefused,
                   "App cannot direct play this item. No direct play video profile exists for protocol {1}, with "
                   "container {2}, video codec {3}, and audio codec {4}.",
                   protocol, container, videoCodec, audioCodec);
}

DecisionReason ReasonNotEnoughCpu() { return Plain(kNotEnoughCpu, "Not enough CPU for conversion of this item."); }

DecisionReason ReasonNoConversionProfile(std::string protocol) {
  return WithTexts(kNoConversionProfile, "Cannot convert this item. No conversion profile found for protocol {1}.",
                   std::move(protocol));
}

DecisionReason ReasonNoImplementation(int32_t streamType, std::string role, std::string codec) {
  using Text3 = DeferredTranslation3<DeferredTranslationHandle, DeferredTranslationHandle, std::string>;
  // {1} and {2} are handles, not strings, so they are translated along with the sentence instead
  // of staying English. The stream kind is a literal, while the role arrives as a string and is
  // moved into a message its translation owns. Stream type 2, role "decoder" and codec "dca" read
  // in English as "Implementation for audio decoder 'dca' not found."
  return {kNoImplementation,
          MakeDecisionNode<Text3>(LiteralMessage{"Cannot convert this item. Implementation for {1} {2} '{3}' not found."},
                                  MakeDecisionNode<DeferredTranslation>(LiteralMessage{StreamKindWord(streamType)}),
                                  MakeDecisionNode<DeferredTranslation>(std::move(role)), std::move(codec))};
}

void SetFirstReason(DecisionReason& reason, const DecisionReason& candidate) {
  // The code decides, not the text. If 3000 is already set, a candidate with 4002 changes nothing,
  // so the order in which a caller runs its checks is the order of priority.
  if (reason.code != 0) return;
  reason.code = candidate.code;
  // Copies the handle, so both reasons share one immutable translation.
  reason.text = candidate.text;
}

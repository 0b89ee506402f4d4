/*
 * Decides whether the parts of one media version can be played directly, and records why direct
 * play or conversion is refused. DecideMediaItem first turns away versions that cannot be decided,
 * then gathers two reasons per part, one against direct play and one against conversion, and
 * passes them to the transcode target decision. Reasons go through SetFirstReason, where the
 * earliest one counts, so the order of the checks is part of the result. CheckPart runs the checks
 * common to the item types and then branches to video, music or photo checks. With a current
 * PartCheckReuse, outcomes and their log lines are stored and replayed for decisions with an equal
 * key.
 */
#include "media_decisions/MediaVersionDecision.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/DecisionNodeBlocks.h"
#include "client_profiles/DecisionReason.h"
#include "foundation/logging/Log.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/media/Resolution.h"
#include "media_decisions/DecisionLog.h"
#include "media_decisions/DecisionReuse.h"
#include "media_decisions/HostedDeployment.h"
#include "media_decisions/StreamLimitationChecks.h"
#include "media_decisions/SubtitleDecisions.h"
#include "media_decisions/TranscodeTargetDecision.h"
#include "server_client/ItemType.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

using StreamList = std::vector<std::shared_ptr<TarnStream>>;

constexpr int32_t kProxyTypeOptimized = 42;
constexpr const char* kMediaDefaultProtocol = "http";

bool HasProfileSetting(const ClientProfile& profile, uint32_t flag) { return (profile.settingFlags & flag) != 0; }

// False, with an ERROR line, at the first difference between the streams of
// the first part and those of another part.
bool PartStreamsMatch(const StreamList& first, const StreamList& other) {
  // Equal sizes are settled first because the loop below indexes both lists with the same j.
  if (first.size() != other.size()) {
    Log::Printf(LogLevel::Error, "MDE: count mismatch for multi-part streams");
    return false;
  }
  for (size_t j = 0; j < first.size(); ++j) {
    const TarnStream& a = *first[j];
    const TarnStream& b = *other[j];
    const int index = static_cast<int>(j);
    const int32_t type = a.streamTypeOr(-1);
    if (type != b.streamTypeOr(-1)) {
      Log::Printf(LogLevel::Error, "MDE: multi-part stream type mismatch at index %d", index);
      return false;
    }
    if (a.getOrDefault("index", -1) != b.getOrDefault("index", -1)) {
      Log::Printf(LogLevel::Error, "MDE: multi-part stream index mismatch at index %d", index);
      return false;
    }
    if (a.getIndex() != b.getIndex()) {
      Log::Printf(LogLevel::Error, "MDE: multi-part stream embedded mismatch at index %d", index);
      return false;
    }
    // Subtitles are compared by getFormat(), other stream types by their codec property.
    if (type == kSubtitleStream) {
      if (a.getFormat() != b.getFormat()) {
        Log::Printf(LogLevel::Error, "MDE: multi-part stream format mismatch at index %d", index);
        return false;
      }
    } else if (a.getOrDefault("codec", "") != b.getOrDefault("codec", "")) {
      Log::Printf(LogLevel::Error, "MDE: multi-part stream codec mismatch at index %d", index);
      return false;
    }
  }
  return true;
}

// What SetFirstReason(found, ...) reads of the next reason: only whether there
// is one, once `found` holds the first.
ReasonUse NextReasonUse(const DecisionReason& found) {
  // A code of 0 means no reason has been found yet, so the text is still wanted; with any other
  // code a further reason cannot become the first.
  return found.code != 0 ? ReasonUse::kCodeOnly : ReasonUse::kText;
}

// The stream lists of a part's direct-play checks. Every decision checks a
// part or two: the thread's lists (and their room) serve its next checks,
// emptied in between so that they keep no stream alive. Checks that start
// while the thread's lists are taken use their own.
class PartStreamLists {
 public:
  // The flag needs no lock because tSpare belongs to the thread. Since own_ is declared before
  // lists_, it is already constructed when the reference is bound to it.
  PartStreamLists() : lists_(tSpare.taken ? own_ : tSpare) { lists_.taken = true; }
  ~PartStreamLists() {
    // clear() releases the stream references but leaves the vectors' capacity for the next check.
    lists_.videos.clear();
    lists_.audios.clear();
    lists_.subtitles.clear();
    lists_.taken = false;
  }
  // A copy would refer to the same lists, and the first destructor to run would empty them under
  // the other object.
  PartStreamLists(const PartStreamLists&) = delete;
  PartStreamLists& operator=(const PartStreamLists&) = delete;

  StreamList& videos() { return lists_.videos; }
  StreamList& audios() { return lists_.audios; }
  StreamList& subtitles() { return lists_.subtitles; }

 private:
  struct Lists {
    StreamList videos;
    StreamList audios;
    StreamList subtitles;
    bool taken = false;
  };
  static thread_local Lists tSpare;
  Lists own_;
  Lists& lists_;
};

thread_local PartStreamLists::Lists PartStreamLists::tSpare;

// What each part decision of one media shares.
struct PartChecks {
  // The members are references, some of them to locals of CheckPart (the container and the
  // limitation checks), so a PartChecks must not outlive that call.
  const MediaDecisionContext& context;
  const std::shared_ptr<TarnMedia>& media;
  const std::shared_ptr<TarnPart>& part;
  bool quiet;
  const char* title;
  // The media's protocol ("http" when it names none) and the part's
  // container.
  const std::string& protocol;
  const std::string& container;
  // Shared by the limitation checks of the part's streams.
  SharedPartChecks& limitationChecks;
};

// The direct-play checks of a video part. True when a selected subtitle is to
// be burned into the converted video.
bool CheckVideoPart(const PartChecks& checks, bool selectedStreamsOnly, DecisionReason& directPlay,
                    DecisionReason& transcode) {
  const MediaDecisionContext& context = checks.context;
  const ClientProfile& profile = *context.clientProfile;
  const TarnPart& part = *checks.part;
  const int32_t mode = context.settings->subtitles;
  PartStreamLists lists;
  StreamList& videos = lists.videos();
  StreamList& audios = lists.audios();
  StreamList& subtitles = lists.subtitles();
  part.streamsOfType(kVideoStream, videos);
  part.streamsOfType(kAudioStream, audios);
  // With subtitles switched off the list stays empty, so the subtitle decisions below have no
  // streams to work on.
  if (mode != MediaSettings::kSubtitlesNone) part.streamsOfType(kSubtitleStream, subtitles);
  bool burn = false;

  const bool streamSelection = HasProfileSetting(profile, ProfileSettingFlag::kDirectPlayStreamSelection);
  // Compares the stream objects themselves: with three audio streams, selecting the first passes
  // and selecting the second refuses direct play. A single audio stream is not tested.
  if (audios.size() >= 2 && !streamSelection && part.selectedStream(kAudioStream) != audios.front()) {
    if (!checks.quiet) {
      Log::Printf(LogLevel::Debug,
                  "MDE: %s: selected audio stream is not the first audio stream and direct play stream selection "
                  "is not enabled",
                  checks.title);
    }
    SetFirstReason(directPlay, ReasonAudioNotFirst());
  }

  // Embedded subtitles that are switched off refuse direct play in context 2 (static) alone; in
  // context 1 (streaming) they are no obstacle here.
  if (mode == MediaSettings::kSubtitlesNone && part.hasEmbeddedSubtitles() && context.context == 2) {
    if (!checks.quiet) {
      Log::Printf(LogLevel::Debug, "MDE: %s: embedded subtitles must be muxed out of the video", checks.title);
    }
    SetFirstReason(directPlay, ReasonEmbeddedSubtitlesMustBeRemoved());
  }

  // Hosted deployments cannot spare the power to convert beyond 1080p.
  if (IsHostedDeployment()) {
    const Resolution largest(1920, 1080);
    for (const auto& video : videos) {
      const Resolution size = video->getResolution();
      // A size with a zero or negative side counts as unknown and refuses nothing. A 3840x2160
      // stream sets the reason on `transcode`, so direct play stays open for it.
      if (size.width > 0 && size.height > 0 && !size.fitsWithin(largest)) SetFirstReason(transcode, ReasonNotEnoughCpu());
    }
  }

  // Burning in needs a conversion, so direct play is refused at once and the codec profiles are
  // not consulted. The limitation checks further down still run.
  if (mode == MediaSettings::kSubtitlesBurn && part.selectedStream(kSubtitleStream)) {
    SetFirstReason(directPlay, ReasonBurnRequested());
    burn = true;
  } else {
    // Burn mode gets here when no subtitle is selected; otherwise the branch above has taken it.
    const bool burningAllowed = mode == MediaSettings::kSubtitlesAuto || mode == MediaSettings::kSubtitlesBurn;
    // Each video stream is paired with each audio stream, and one pair without a profile is enough
    // to refuse direct play, apart from the exception for unselected audio below.
    for (const auto& video : videos) {
      const std::string videoCodec = video->getOrDefault("codec", "");
      // No entry for the video codec: none for it with any audio codec either.
      const bool videoPlayable =
          profile.hasVideoDirectPlayProfile(checks.protocol, checks.container, videoCodec, "", "");
      if (!videoPlayable) {
        if (!checks.quiet) {
          DebugLineOfPieces("MDE: ", checks.title, ": no direct play video profile exists for ", checks.protocol, "/",
                            checks.container, "/", videoCodec);
        }
        // Only the first reason counts: a later one is not worth its texts.
        if (directPlay.code == 0) {
          SetFirstReason(directPlay, ReasonNoVideoProfile(checks.protocol, checks.container, videoCodec));
        }
      }
      // Without audio there are no codec pairs to try, so the subtitles are decided once per video
      // stream with an empty audio codec.
      if (audios.empty()) {
        DecideSubtitleStreams(context, checks.media, checks.part, subtitles, checks.protocol, checks.container,
                              videoCodec, "", burningAllowed, true, selectedStreamsOnly, directPlay, burn);
        continue;
      }
      for (const auto& audio : audios) {
        const std::string audioCodec = audio->getOrDefault("codec", "");
        const bool playable =
            videoPlayable &&
            profile.hasVideoDirectPlayProfile(checks.protocol, checks.container, videoCodec, audioCodec, "");
        // Outside the streaming context a profile with this flag tolerates unselected audio it
        // cannot play: the stream adds no refusal here, though `playable` stays false for the
        // subtitle decision. A selected stream gets no such exception.
        const bool unselectedMayBeLeftOut =
            context.context != 1 &&
            HasProfileSetting(profile, ProfileSettingFlag::kStreamUnselectedIncompatibleAudioStreams) &&
            !audio->isSelected();
        if (!playable && !unselectedMayBeLeftOut) {
          if (!checks.quiet) {
            DebugLineOfPieces("MDE: ", checks.title, ": no direct play video profile exists for ", checks.protocol,
                              "/", checks.container, "/", videoCodec, "/", audioCodec);
          }
          // The log line above is written for each failing pair, but the reason's text is built
          // just for the first refusal.
          if (directPlay.code == 0) {
            SetFirstReason(directPlay,
                           ReasonNoVideoAudioProfile(checks.protocol, checks.container, videoCodec, audioCodec));
          }
        }
        DecideSubtitleStreams(context, checks.media, checks.part, subtitles, checks.protocol, checks.container,
                              videoCodec, audioCodec, burningAllowed, playable, selectedStreamsOnly, directPlay,
                              burn);
      }
    }
  }

  // Limitations come after the codec profiles, and video before audio, so a missing profile is
  // reported in preference to a broken limit. NextReasonUse lets the evaluation do without texts
  // once a reason is held.
  if (!videos.empty()) {
    SetFirstReason(directPlay,
                   EvaluateStreamListLimitations(context, checks.media, checks.part, videos, checks.container,
                                                 &checks.limitationChecks, NextReasonUse(directPlay)));
  }
  if (!audios.empty()) {
    SetFirstReason(directPlay,
                   EvaluateStreamListLimitations(context, checks.media, checks.part, audios, checks.container,
                                                 &checks.limitationChecks, NextReasonUse(directPlay)));
  }

  // The wish to burn counts only when direct play has been refused, for whatever reason. If the
  // code is still 0 the flag is dropped and the part can play directly with its subtitle left as
  // it is.
  if (burn && directPlay.code != 0) {
    if (!checks.quiet) {
      Log::Printf(LogLevel::Debug,
                  "MDE: %s: selected subtitle cannot be converted to a compatible format, burning into video stream",
                  checks.title);
    }
    return true;
  }
  return false;
}

// Tests every audio stream, selected or not, against the music profiles; a single codec without a
// profile refuses direct play. DecideMediaItem demands audio of tracks but not of chapters, so the
// list may be empty, and then nothing is refused here.
void CheckMusicPart(const PartChecks& checks, DecisionReason& directPlay) {
  PartStreamLists lists;
  StreamList& audios = lists.audios();
  checks.part->streamsOfType(kAudioStream, audios);
  for (const auto& audio : audios) {
    const std::string codec = audio->getOrDefault("codec", "");
    if (!checks.context.clientProfile->hasMusicDirectPlayProfile(checks.protocol, checks.container, codec)) {
      if (!checks.quiet) {
        DebugLineOfPieces("MDE: ", checks.title, ": no direct play music profile exists for ", checks.protocol, "/",
                          checks.container, "/", codec);
      }
      if (directPlay.code == 0) {
        SetFirstReason(directPlay, ReasonNoMusicProfile(checks.protocol, checks.container, codec));
      }
    }
  }
  if (!audios.empty()) {
    SetFirstReason(directPlay,
                   EvaluateStreamListLimitations(checks.context, checks.media, checks.part, audios, checks.container,
                                                 &checks.limitationChecks, NextReasonUse(directPlay)));
  }
}

// Photos are judged by container alone; neither the protocol nor the streams are read here.
void CheckPhotoPart(const PartChecks& checks, DecisionReason& directPlay) {
  if (!checks.context.clientProfile->hasPhotoDirectPlayProfile(checks.container)) {
    if (!checks.quiet) {
      Log::Printf(LogLevel::Debug, "MDE: %s: no direct play photo profile exists for %s", checks.title,
                  checks.container.c_str());
    }
    SetFirstReason(directPlay, ReasonNoPhotoProfile(checks.container));
  }
}

// The conversion targets searched for a part of this item, or null when
// this kind of item searches none.
const TranscodeTargetList* ConversionTargets(const MediaDecisionContext& context, ItemType type) {
  const ClientProfile& profile = *context.clientProfile;
  if (IsVideoItemType(type)) {
    // When just subtitles are asked for, the video targets are left out of the search and the
    // subtitle targets take their place.
    return context.options.subtitlesOnly ? &profile.subtitleTranscodeTargets : &profile.videoTranscodeTargets;
  }
  if (type == ItemType::Track) return &profile.musicTranscodeTargets;
  if (type == ItemType::Photo) return &profile.photoTranscodeTargets;
  // Null switches off the missing-target test in DecideMediaItem, so conversion is not refused on
  // that ground for other item types.
  return nullptr;
}

// The direct-play checks of a part that follow the DRM and conversion-target
// checks. True when a selected subtitle is to be burned into the converted
// video; `concatenated`: all parts of a media with several parts are asked
// for.
bool CheckPart(const MediaDecisionContext& context, const std::shared_ptr<TarnMedia>& media,
               const std::shared_ptr<TarnPart>& part, ItemType type, const std::string& protocol,
               bool selectedStreamsOnly, DecisionReason& directPlay, DecisionReason& transcode, bool& concatenated) {
  const MediaDecisionOptions& options = context.options;
  const bool quiet = options.quiet;
  const char* title = context.title.c_str();
  // No refusal in this function returns early: the later checks still have to set `transcode`,
  // `concatenated` and the burn result, and to write their log lines.
  if (!context.settings->directPlay) {
    if (!quiet) Log::Printf(LogLevel::Debug, "MDE: %s: Direct Play is disabled", title);
    SetFirstReason(directPlay, ReasonDirectPlayDisabled());
  }

  // A local copy that PartChecks refers to until this function returns. An empty container is
  // refused below, yet still goes through the remaining checks.
  const std::string container = part->getOrDefault("container", "");
  if (container.empty()) {
    if (!quiet) Log::Printf(LogLevel::Debug, "MDE: %s: container is unavailable for analysis", title);
    SetFirstReason(directPlay, ReasonContainerUnavailable());
  }

  // A partIndex of -1 asks for all parts. With two parts, -1 refuses direct play and sets
  // `concatenated`, while 0 does neither. The flag is set even when an earlier reason has already
  // been recorded.
  if (options.partIndex == -1 && media->parts().size() > 1) {
    if (!quiet) {
      Log::Printf(LogLevel::Debug, "MDE: %s: multi-part media requires a transcode when all parts are selected",
                  title);
    }
    SetFirstReason(directPlay, ReasonMultiPartNeedsConversion());
    concatenated = true;
  }

  // `protocol` is the media's own and context.protocol the one asked for. A media that names none
  // counts as "http", so it passes for "http" and is refused for anything else.
  if (protocol != context.protocol) {
    if (!quiet) {
      Log::Printf(LogLevel::Debug, "MDE: %s: media must be transcoded in order to use the %s protocol", title,
                  context.protocol.c_str());
    }
    SetFirstReason(directPlay, ReasonProtocolNeedsConversion(context.protocol));
  }

  SharedPartChecks limitationChecks;
  // This pass covers the part as a whole; the stream passes in the video and music checks are
  // given the same limitationChecks object.
  SetFirstReason(directPlay, EvaluateStreamLimitations(context, LimitationScope::kAll, true, media, part, nullptr,
                                                       container, nullptr, &limitationChecks));

  const PartChecks checks{context, media, part, quiet, title, protocol, container, limitationChecks};
  // Only the video branch can ask for burning or add to `transcode`; the other branches touch
  // direct play alone.
  if (IsVideoItemType(type)) return CheckVideoPart(checks, selectedStreamsOnly, directPlay, transcode);
  if (type == ItemType::Track || type == ItemType::Chapter) {
    CheckMusicPart(checks, directPlay);
  } else if (type == ItemType::Photo) {
    CheckPhotoPart(checks, directPlay);
  }
  return false;
}

// Whether the direct-play checks of a video part read the conversion target:
// a selected subtitle is offered to the target's subtitle formats.
bool ChecksReadTarget(const MediaDecisionContext& context, const TarnPart& part, bool video) {
  // The answer decides whether the forced target enters the reuse key. A wrong false would let an
  // outcome worked out for one target be served to another; a needless true merely costs some
  // sharing.
  if (!video || context.settings->subtitles == MediaSettings::kSubtitlesNone) return false;
  for (const auto& stream : part.streams()) {
    if (stream && stream->streamTypeOr(-1) == kSubtitleStream && stream->isSelected()) return true;
  }
  return false;
}

// The decision of a part the checks let play directly. No conversion target
// is chosen for it, so the decisions of the item for the protocol share it.
std::shared_ptr<MediaPartDecisionInfo> DecideDirectPart(const MediaDecisionContext& context, PartCheckReuse& reuse,
                                                        const PartCheckReuse::Key& key,
                                                        const std::shared_ptr<MediaItemDecisionInfo>& decision,
                                                        const std::shared_ptr<TarnPart>& part,
                                                        const DecisionReason& directPlay, DecisionReason& transcode,
                                                        bool burn) {
  if (const PartCheckOutcome* known = reuse.find(key); known && known->directPart) {
    // The stored reason is merged, not assigned, so a DRM or missing-target reason the caller
    // already holds stays first.
    SetFirstReason(transcode, known->directPartTranscode);
    known->directPartLines.replay();
    // Hands out a copy because DecideMediaItem goes on to write transcodeReason and kind into the
    // node it receives.
    return MakeDecisionNode<MediaPartDecisionInfo>(*known->directPart);
  }
  // Starts empty so that what gets stored is this call's own contribution, without the reasons of
  // the present caller.
  DecisionReason added;
  HeldLogLines::Tape lines;
  std::shared_ptr<MediaPartDecisionInfo> made;
  bool keep = false;
  {
    // The inner scope ends the recording before `lines` is moved into the entry. A null result is
    // not kept, so the next decision tries again.
    const DecisionReuseWatch watch;
    const HeldLogLines::Recording recording(lines);
    made = DecideTranscodeTarget(context, decision, part, directPlay, added, burn);
    keep = made && watch.reusable() && lines.replayable();
  }
  SetFirstReason(transcode, added);
  if (keep) {
    // The entry exists only if the outcome of CheckPart was kept; if it was not, there is nothing
    // to attach the part decision to and the result simply goes unshared.
    if (PartCheckOutcome* entry = reuse.find(key); entry && !entry->directPart) {
      // Stores a separate copy, since `made` itself is returned and then altered by the caller.
      entry->directPart = MakeDecisionNode<const MediaPartDecisionInfo>(*made);
      entry->directPartTranscode = std::move(added);
      entry->directPartLines = std::move(lines);
    }
  }
  return made;
}

}  // namespace

// Works in two passes: the first looks over the parts before anything is decided, the second
// builds one decision per part. A null from either pass gives up the whole version, including part
// decisions already made.
std::shared_ptr<MediaItemDecisionInfo> DecideMediaItem(const MediaDecisionContext& context,
                                                       const std::shared_ptr<TarnMedia>& media) {
  const MediaDecisionOptions& options = context.options;
  const ItemType type = context.item->itemType();
  const bool video = IsVideoItemType(type);
  const bool quiet = options.quiet;
  const char* title = context.title.c_str();

  bool selectedStreamsOnly = false;
  if (type != ItemType::Photo) {
    // Streaming looks at selected streams alone whatever the profile says. In the static context
    // the profile's stream selection flag lifts the restriction, and for photos it is never set.
    selectedStreamsOnly =
        context.context == 1 ||
        !HasProfileSetting(*context.clientProfile, ProfileSettingFlag::kDirectPlayStreamSelection);
  }

  // A media without a proxyType counts as 0 and goes on. This test precedes the deleted one, so an
  // unrequested proxy yields null even when it is marked deleted.
  if (!options.includeProxyType42 && media->getOrDefault("proxyType", 0) == kProxyTypeOptimized) return nullptr;

  const auto& parts = media->parts();
  // The presence of the property is what counts, not its value. A deleted media without parts
  // falls through and ends as a decision with no part decisions.
  if (media->properties().count("deletedAt") != 0 && !parts.empty()) {
    auto decision = MakeDecisionNode<MediaItemDecisionInfo>(context.item, media, options.partIndex);
    auto missing = MakeDecisionNode<MediaPartDecisionInfo>(media, parts.front(), "");
    missing->directPlayReason = ReasonFileMissing();
    missing->transcodeReason = ReasonFileMissing();
    // The same kind that a refused conversion receives at the end of this function.
    missing->kind = 2;
    decision->partDecisions.push_back(std::move(missing));
    return decision;
  }

  // The parts must be alike; a video part may lack video but not audio as
  // well; a track part must have audio.
  StreamList firstStreams;
  // Comparing makes sense only when all parts are asked for together. With three parts, the second
  // and the third are each held against the first.
  const bool compareParts = options.partIndex == -1 && parts.size() >= 2;
  if (compareParts) firstStreams = StreamsWithoutExcludedSubtitles(context, *parts.front(), selectedStreamsOnly);
  // The selection of the first part (most media have one), found once for
  // these checks and its decision below.
  std::optional<MediaInformation> firstSelection;
  for (size_t i = 0; i < parts.size(); ++i) {
    const TarnPart& part = *parts[i];
    if (compareParts && i > 0 &&
        !PartStreamsMatch(firstStreams, StreamsWithoutExcludedSubtitles(context, part, selectedStreamsOnly))) {
      return nullptr;
    }
    // The comparison above applies to every item type; the search for selected streams concerns
    // videos and tracks alone.
    if (!video && type != ItemType::Track) continue;
    TarnPart::SelectedStreamPointers selected;
    if (i == 0) {
      const MediaInformation& first = firstSelection.emplace(media, parts.front());
      // Plain pointers are enough here because firstSelection holds the owning ones beyond the end
      // of this loop pass.
      selected = {first.videoStream.get(), first.audioStream.get(), first.subtitleStream.get()};
    } else {
      selected = part.selectedStreamPointers();
    }
    if (video && !selected.video) {
      if (selected.audio) {
        DecisionDebugAlways("MDE: video has no video stream but does have an audio stream");
        break;
      }
      Log::Printf(LogLevel::Error, "MDE: video has neither a video stream nor an audio stream");
      return nullptr;
    }
    if (type == ItemType::Track && !selected.audio) {
      Log::Printf(LogLevel::Error, "MDE: track has no audio stream");
      return nullptr;
    }
  }

  auto decision = MakeDecisionNode<MediaItemDecisionInfo>(context.item, media, options.partIndex);
  decision->selectedStreamsOnly = selectedStreamsOnly;
  // A media without parts is not an error here: the caller gets a decision with an empty part
  // list, on which selectPart later fails.
  if (parts.empty()) return decision;

  const TranscodeTargetList* targets = ConversionTargets(context, type);
  std::string protocol = media->getOrDefault("protocol", kMediaDefaultProtocol);
  decision->partDecisions.reserve(parts.size());
  for (size_t partIndex = 0; partIndex < parts.size(); ++partIndex) {
    const std::shared_ptr<TarnPart>& part = parts[partIndex];
    DecisionReason directPlay;
    DecisionReason transcode;
    // Cleared and set anew for each part. What sets it, the requested index and the number of
    // parts, is the same for all parts of the version, so the last pass leaves the right value.
    decision->concatenatedParts = false;
    // The first part's selection is moved out, which is fine because nothing reads firstSelection
    // after this. Item types that skipped the stream search above have none and build it here.
    const MediaInformation selection =
        partIndex == 0 && firstSelection ? std::move(*firstSelection) : MediaInformation(media, part);

    // DRM closes both ways, and being tested first its reason outranks all later ones.
    if (part->getOrDefault("drm", 0) != 0) {
      if (!quiet) Log::Printf(LogLevel::Debug, "MDE: %s: Disabling playback due presence of DRM", title);
      SetFirstReason(directPlay, ReasonFileContainsDrm());
      SetFirstReason(transcode, ReasonFileContainsDrm());
    }

    bool noTarget = false;
    {
      const AlwaysWrittenLinesScope targetTests;
      const bool forcedFits = context.forcedTargetAccepts(targets, selection);
      // The target list is searched for the requested protocol, not the media's own, and only if
      // the forced target does not fit.
      noTarget = !forcedFits && targets && !context.findRecordTarget(*targets, context.protocol, selection);
    }
    if (noTarget) {
      if (!quiet) Log::Printf(LogLevel::Debug, "MDE: %s: Direct Playing due to no transcode profile", title);
      // A missing target refuses conversion alone; whether the part plays directly is still up to
      // the checks below.
      SetFirstReason(transcode, ReasonNoConversionProfile(context.protocol));
    }

    // The remaining direct-play checks do not depend on the conversion
    // target: decisions of the item for this protocol share them.
    DecisionReason checksTranscode;
    bool burn = false;
    bool concatenated = false;
    PartCheckReuse* reuse = PartCheckReuse::Current();
    PartCheckReuse::Key key{};
    if (!reuse) {
      burn = CheckPart(context, media, part, type, protocol, selectedStreamsOnly, directPlay, checksTranscode,
                       concatenated);
    } else {
      // The key holds addresses, not contents, for options, media, part and target. The forced
      // target is included only when a selected subtitle makes the checks depend on it, so
      // otherwise decisions with different targets share an entry.
      key = PartCheckReuse::Key{&options, context.context, context.protocol, media.get(), part.get(),
                                ChecksReadTarget(context, *part, video) ? context.forcedTarget.get() : nullptr};
      if (const PartCheckOutcome* known = reuse->find(key)) {
        // Plain assignment loses nothing: at this point directPlay can hold just the DRM reason,
        // which depends on the part alone, and the stored value was built on top of that same
        // test.
        directPlay = known->directPlay;
        checksTranscode = known->transcode;
        burn = known->burnSubtitles;
        concatenated = known->concatenatedParts;
        // Writes the lines the checks logged when they ran, so a reused outcome leaves the same
        // trace.
        known->lines.replay();
      } else {
        PartCheckOutcome outcome;
        bool keep = false;
        {
          const DecisionReuseWatch watch;
          const HeldLogLines::Recording recording(outcome.lines);
          burn = CheckPart(context, media, part, type, protocol, selectedStreamsOnly, directPlay, checksTranscode,
                           concatenated);
          // Both conditions are read while the watch and the recording are still open. If either
          // fails, the outcome serves this decision and is not stored.
          keep = watch.reusable() && outcome.lines.replayable();
        }
        if (keep) {
          outcome.directPlay = directPlay;
          outcome.transcode = checksTranscode;
          outcome.burnSubtitles = burn;
          outcome.concatenatedParts = concatenated;
          reuse->keep(key, media, part, std::move(outcome));
        }
      }
    }
    // Set before the target decision below, which is given `decision`.
    if (concatenated) decision->concatenatedParts = true;
    // Merged last, so the DRM and missing-target reasons win. The checks' reason is held apart
    // until here because a missing target can hang on a forced target that the key leaves out.
    SetFirstReason(transcode, checksTranscode);

    if (directPlay.code == 0 && !quiet) Log::Printf(LogLevel::Debug, "MDE: %s: DirectPlay", title);

    // Sharing stops at parts that play directly; a refused part needs its own choice of conversion
    // target every time.
    auto partDecision = reuse && directPlay.code == 0
                            ? DecideDirectPart(context, *reuse, key, decision, part, directPlay, transcode, burn)
                            : DecideTranscodeTarget(context, decision, part, directPlay, transcode, burn);
    if (!partDecision) return nullptr;
    partDecision->transcodeReason = transcode;
    // The final transcode reason is known only now, so the kind is corrected here: 1 with a
    // refusal becomes 2, while 0 stays 0.
    if (transcode.code != 0 && partDecision->kind == 1) partDecision->kind = 2;
    decision->partDecisions.push_back(std::move(partDecision));
  }
  return decision;
}

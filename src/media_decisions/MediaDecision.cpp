#include "media_decisions/MediaDecision.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/AttributeReads.h"
#include "client_profiles/DecisionNodeBlocks.h"
#include "client_profiles/LimitationBuilders.h"
#include "foundation/logging/Log.h"
#include "foundation/media/MediaSettings.h"
#include "media_decisions/BorrowedHandle.h"
#include "media_decisions/CodecAvailabilityScope.h"
#include "media_decisions/DecisionCode.h"
#include "media_decisions/DecisionLog.h"
#include "media_decisions/DecisionPreferences.h"
#include "media_decisions/DecisionRanking.h"
#include "media_decisions/DecisionReuse.h"
#include "media_decisions/HostedDeployment.h"
#include "media_decisions/MediaVersionDecision.h"
#include "media_decisions/VideoSettingLimitations.h"
#include "server_client/ItemType.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"

namespace {

constexpr const char* kAnyProtocol = "*";
constexpr const char* kFallbackProtocol = "http";

// Decisions prepare the item they decide on, so two decisions on one item
// object must not overlap: each holds the item's own lock word for its
// length. The word is in the item, which the deciding thread reads anyway:
// threads deciding different items write no shared cache line (a table of
// locks chosen by the item's address put many items' locks on one line,
// which every decision then took from another core).
class ItemDecisionLock {
 public:
  explicit ItemDecisionLock(TarnItem& item) : state_(item.exclusiveUseWord()) {
    uint32_t expected = kFree;
    if (state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire)) return;
    // Contended: announce a waiter and sleep until the holder lets go.
    while (state_.exchange(kHeldWithWaiters, std::memory_order_acquire) != kFree) state_.wait(kHeldWithWaiters);
  }
  ~ItemDecisionLock() {
    if (state_.exchange(kFree, std::memory_order_release) == kHeldWithWaiters) state_.notify_one();
  }
  ItemDecisionLock(const ItemDecisionLock&) = delete;
  ItemDecisionLock& operator=(const ItemDecisionLock&) = delete;

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kHeldWithWaiters = 2;
  std::atomic<uint32_t>& state_;
};

// The container named in the "Selected protocol" line.
std::string ChosenContainer(const MediaPartDecisionInfo& part) {
  if (part.kind == 0) return part.part ? part.part->getOrDefault("container", "") : std::string();
  for (const auto* decision : {&part.videoDecision, &part.audioDecision, &part.subtitleDecision}) {
    if (*decision && (*decision)->target) return (*decision)->target->container;
  }
  if (part.photoDecision && part.photoDecision->target) return part.photoDecision->target->container;
  return {};
}

// What the decisions of one item (its candidates and the final one) share
// of its preparation: the item is prepared once (TarnMedia::fromPart finds
// nothing left to do a second time) and its title read once.
struct ItemPreparation {
  bool prepared = false;
  // The last context made read the title and found it (finding it logs
  // nothing).
  bool titleFound = false;
  // `title` holds it for the next contexts.
  bool titleKnown = false;
  std::string title;
};

MediaDecisionContext MakeContext(const std::shared_ptr<const ClientProfile>& clientProfile,
                                 const std::shared_ptr<const MediaSettings>& settings, int32_t context,
                                 const std::string& protocol, const std::shared_ptr<TarnContainer>& sourceContainer,
                                 const std::shared_ptr<TarnItem>& item, const MediaDecisionOptions& options,
                                 const std::shared_ptr<const TranscodeAudioVideoProfile>& forcedTarget,
                                 ItemPreparation* preparation);

std::shared_ptr<MetadataItemDecisionInfo> DecideForProtocolRecords(
    const std::shared_ptr<const ClientProfile>& clientProfile, const std::shared_ptr<const MediaSettings>& settings,
    int32_t context, const std::string& protocol, const std::shared_ptr<TarnContainer>& sourceContainer,
    const std::shared_ptr<TarnItem>& item, const MediaDecisionOptions& options,
    const std::shared_ptr<const TranscodeAudioVideoProfile>& forcedTarget, bool borrowRecords,
    ItemPreparation* preparation = nullptr, bool* forcedTargetMattered = nullptr);

// The owning handle for the conversion target `target` of a record made by
// a decision for `profile`: a share of the profile's own entry for it, the
// thread's (every thread deciding for the profile would otherwise count on
// the entry's one count).
std::shared_ptr<const TranscodeAudioVideoProfile> OwningTarget(const std::shared_ptr<const ClientProfile>& profile,
                                                               const TranscodeAudioVideoProfile* target) {
  for (const TranscodeTargetList* list :
       {&profile->videoTranscodeTargets, &profile->musicTranscodeTargets, &profile->photoTranscodeTargets,
        &profile->subtitleTranscodeTargets}) {
    for (const auto& entry : *list) {
      if (entry.get() == target) return ThreadShare(entry);
    }
  }
  // Not one of the lists' entries: the profile keeps whatever the decision
  // took its targets from.
  return std::shared_ptr<const TranscodeAudioVideoProfile>(profile, target);
}

void OwnStreamRecord(const std::shared_ptr<const ClientProfile>& profile,
                     const std::shared_ptr<MediaStreamDecisionInfo>& stream) {
  // A handle without ownership has no control block.
  if (stream && stream->transcodeTarget && stream->transcodeTarget.use_count() == 0) {
    stream->transcodeTarget = OwningTarget(profile, stream->transcodeTarget.get());
  }
}

// Makes a record whose decision borrowed the profile, the settings and the
// conversion targets own them, so that it may outlive the caller's handles.
void OwnDecisionRecord(MetadataItemDecisionInfo& record, const std::shared_ptr<const ClientProfile>& profile,
                       const std::shared_ptr<const MediaSettings>& settings) {
  record.clientProfile = profile;
  record.settings = settings;
  for (const auto& media : record.mediaDecisions) {
    for (const auto& part : media->partDecisions) {
      for (const auto& stream : part->streamDecisions) OwnStreamRecord(profile, stream);
      for (const auto* slot : {&part->videoDecision, &part->audioDecision, &part->subtitleDecision,
                               &part->photoDecision}) {
        OwnStreamRecord(profile, *slot);
      }
    }
  }
}

// One candidate of the protocol choice: the decision for one conversion
// target, with what the final decision for that target would log.
struct ProtocolCandidate {
  std::shared_ptr<MetadataItemDecisionInfo> decision;
  // Borrowed from the profile's list of conversion targets.
  const std::shared_ptr<const TranscodeAudioVideoProfile>* target = nullptr;
  // Lines the final decision for this target would log, held (in the
  // item's CandidateLines).
  HeldLogLines* lines = nullptr;
  // No step left state behind that a second decision would find.
  bool reusable = false;
  // The decision might differ from the one made without a forced target
  // (MediaDecisionContext::forcedTargetMattered).
  bool forcedTargetMattered = true;
};

// The conversion targets DecideItem decides a candidate for.
bool IsCandidateTarget(const std::shared_ptr<const TranscodeAudioVideoProfile>& target, int32_t context,
                       const std::string& protocol) {
  return target && (target->context & context) != 0 && (protocol == kAnyProtocol || protocol == target->protocol);
}

size_t CandidateTargetCount(const TranscodeTargetList& targets, int32_t context, const std::string& protocol) {
  size_t count = 0;
  for (const auto& target : targets) count += IsCandidateTarget(target, context, protocol) ? 1 : 0;
  return count;
}

// The holders of the candidates' lines. A profile has one or two conversion
// targets for a protocol as a rule: their holders are kept in place.
class CandidateLines {
 public:
  HeldLogLines& add() {
    if (inPlaceUsed_ < inPlace_.size()) return inPlace_[inPlaceUsed_++].emplace();
    return *more_.emplace_back(std::make_unique<HeldLogLines>());
  }
  // Drops the holders with the lines they hold.
  void clear() {
    for (auto& lines : inPlace_) lines.reset();
    inPlaceUsed_ = 0;
    more_.clear();
  }

 private:
  std::array<std::optional<HeldLogLines>, 2> inPlace_;
  size_t inPlaceUsed_ = 0;
  std::vector<std::unique_ptr<HeldLogLines>> more_;
};

std::shared_ptr<MetadataItemDecisionInfo> DecideItem(const std::shared_ptr<const ClientProfile>& clientProfile,
                                                     const std::shared_ptr<const MediaSettings>& settings,
                                                     int32_t context, const std::string& protocol,
                                                     const std::shared_ptr<TarnContainer>& sourceContainer,
                                                     const std::shared_ptr<TarnItem>& item,
                                                     const MediaDecisionOptions& options) {
  const ItemType type = item->itemType();
  const TranscodeTargetList* targets = nullptr;
  if (IsVideoItemType(type)) {
    targets = &clientProfile->videoTranscodeTargets;
  } else if (type == ItemType::Track) {
    targets = &clientProfile->musicTranscodeTargets;
  }

  // The decisions below (one per conversion target, then the final one)
  // share the direct-play checks of each part. With a single target the
  // final decision is seldom made again (the candidate stands in for it):
  // keeping the checks would cost more than it saves.
  std::optional<PartCheckReuse> partChecks;
  if (targets && DecisionReuseEnabled() && CandidateTargetCount(*targets, context, protocol) > 1) {
    partChecks.emplace();
  }
  ItemPreparation itemPreparation;
  ItemPreparation* const preparation = DecisionReuseEnabled() ? &itemPreparation : nullptr;

  if (targets) {
    // Each candidate is decided as the final decision for its target would
    // be, so that the winner's stands in for it: for a caller that is not
    // quiet as a full decision whose own lines are held (the lines of a quiet
    // decision are written at once), for a quiet caller as the quiet
    // decision it is, with its lines held for a second time.
    CandidateLines candidateLines;
    boost::container::small_vector<ProtocolCandidate, 2> candidates;
    for (const auto& target : *targets) {
      if (!IsCandidateTarget(target, context, protocol)) continue;
      HeldLogLines& lines = candidateLines.add();
      const DecisionReuseWatch watch;
      std::shared_ptr<MetadataItemDecisionInfo> decision;
      bool forcedTargetMattered = true;
      if (options.quiet) {
        const HeldLogLines::Scope held(&lines, HeldLogLines::Mode::kWriteAndKeep);
        decision = DecideForProtocolRecords(clientProfile, settings, context, target->protocol, sourceContainer,
                                            item, options, target, true, preparation, &forcedTargetMattered);
      } else {
        const HeldCandidateScope held(lines);
        decision = DecideForProtocolRecords(clientProfile, settings, context, target->protocol, sourceContainer,
                                            item, options, target, true, preparation, &forcedTargetMattered);
      }
      if (decision) {
        candidates.push_back(ProtocolCandidate{std::move(decision), &target, &lines, watch.reusable(),
                                               forcedTargetMattered});
      }
    }
    if (!candidates.empty()) {
      if (candidates.size() > 1) {
        const DecisionRanking ranking(item.get(), settings.get(), context, clientProfile.get());
        RankDecisions(ranking, candidates, [](const ProtocolCandidate& candidate) -> const MediaPartDecisionInfo& {
          return *candidate.decision->chosenMedia->chosenPart;
        });
      }
      ProtocolCandidate& winner = candidates.front();
      const MediaPartDecisionInfo& best = *winner.decision->chosenMedia->chosenPart;
      if (!options.quiet) {
        DebugLineOfPieces("MDE: Selected protocol ", best.protocol, "; container: ", ChosenContainer(best));
      }
      // Copied: the candidates go before the final decision is made.
      const std::string bestProtocol = best.protocol;
      const auto bestTarget = best.transcodeTarget();
      // The final decision would be this one made again: it forces the same
      // target, or none where forcing this one changed nothing (a part that
      // plays directly names no target).
      const bool sameTarget =
          bestTarget == *winner.target || (!bestTarget && !winner.forcedTargetMattered);
      if (DecisionReuseEnabled() && winner.reusable && sameTarget && bestProtocol == (*winner.target)->protocol) {
        winner.lines->release();
        return std::move(winner.decision);
      }
      candidates.clear();
      candidateLines.clear();
      return DecideForProtocolRecords(clientProfile, settings, context, bestProtocol, sourceContainer, item,
                                      options, bestTarget, true, preparation);
    }
    if (!options.quiet) {
      Log::Printf(LogLevel::Debug,
                  "MDE: received TARN_PROTOCOL_ANY from client, but could not determine best protocol. "
                  "Defaulting to HTTP");
    }
  }

  const std::string chosenProtocol = protocol == kAnyProtocol ? std::string(kFallbackProtocol) : protocol;
  return DecideForProtocolRecords(clientProfile, settings, context, chosenProtocol, sourceContainer, item, options,
                                  nullptr, true, preparation);
}

std::shared_ptr<MetadataItemDecisionInfo> DecideForProtocolRecords(
    const std::shared_ptr<const ClientProfile>& clientProfile, const std::shared_ptr<const MediaSettings>& settings,
    int32_t context, const std::string& protocol, const std::shared_ptr<TarnContainer>& sourceContainer,
    const std::shared_ptr<TarnItem>& item, const MediaDecisionOptions& options,
    const std::shared_ptr<const TranscodeAudioVideoProfile>& forcedTarget, bool borrowRecords,
    ItemPreparation* preparation, bool* forcedTargetMattered) {
  std::shared_ptr<MetadataItemDecisionInfo> decision;
  std::string title;
  {
    MediaDecisionContext decisionContext = MakeContext(clientProfile, settings, context, protocol, sourceContainer,
                                                       item, options, forcedTarget, preparation);
    decisionContext.borrowRecords = borrowRecords;
    // The item was prepared above; nothing changes its objects until the
    // decision is made.
    AttributeReads reads;
    decisionContext.attributeReads = &reads;
    decision = AnalyzeMetadataItem(decisionContext);
    decisionContext.attributeReads = nullptr;
    title = std::move(decisionContext.title);
    if (forcedTargetMattered) *forcedTargetMattered = decisionContext.forcedTargetMattered;
  }
  if (!decision) return nullptr;

  const std::shared_ptr<TarnMedia> chosen = decision->chosenMedia->media;
  const bool resolvedIndirect = chosen->getOrDefault("indirect", 0) != 0 && !options.skipIndirect;
  if (resolvedIndirect) {
    // The item changes for good: a candidate that got here is decided again
    // for the winner, so its lines are written as they come.
    DecisionReuseWatch::MarkNotReusable();
    const HeldLogLines::Scope written(nullptr);
    std::shared_ptr<TarnContainer> resolved;
    if (item->client() && !chosen->parts().empty()) {
      resolved = item->client()->resolveIndirectItem(item, chosen->parts().front());
    }
    if (!resolved) {
      Log::Printf(LogLevel::Error, "MDE: unable to resolve indirect container");
      return nullptr;
    }
    ReplaceIndirectMedia(resolved, item, chosen);
    item->media() = {chosen};
    // The item is prepared and titled afresh from here on.
    if (preparation) *preparation = ItemPreparation();
    MediaDecisionOptions onlyMedia = options;
    onlyMedia.mediaIndex = 0;
    MediaDecisionContext again = MakeContext(clientProfile, settings, context, protocol, sourceContainer, item,
                                             onlyMedia, forcedTarget, preparation);
    again.borrowRecords = borrowRecords;
    decision = AnalyzeMetadataItem(again);
    if (forcedTargetMattered) *forcedTargetMattered |= again.forcedTargetMattered;
  }

  if (decision && !options.quiet) {
    DebugLineOfPieces("MDE: ", title, ": selected media ", DecimalText(item->indexOfMedia(decision->chosenMedia->media)),
                      " / ", DecimalText(decision->chosenMedia->media->getOrDefault("id", -1)));
  }
  // The title of the item as it still is, for the item's next decisions.
  if (preparation && !preparation->titleKnown && preparation->titleFound && !resolvedIndirect) {
    preparation->title = std::move(title);
    preparation->titleKnown = true;
  }
  return decision;
}

}  // namespace

std::shared_ptr<MetadataItemDecisionInfo> MakeMediaDecision(const std::shared_ptr<const ClientProfile>& clientProfile,
                                                            const std::shared_ptr<const MediaSettings>& settings,
                                                            int32_t context, const std::string& protocol,
                                                            const std::shared_ptr<TarnContainer>& sourceContainer,
                                                            const std::shared_ptr<TarnItem>& item,
                                                            const MediaDecisionOptions& options) {
  if (!clientProfile || !settings || !item) {
    Log::Printf(LogLevel::Error, "MDE: cannot decide without %s", !item ? "an item" : !settings ? "media settings"
                                                                                               : "a client profile");
    return nullptr;
  }
  // Whatever goes wrong below ends this one decision, not the request
  // thread: lower steps may raise (libav failures, codec folder set-up,
  // module downloads, running out of memory).
  try {
    const ItemDecisionLock lock(*item);
    const CodecAvailabilityScope moduleFolderView;
    const HostedDeploymentScope hostedDeployment;
    const DecisionPreferencesScope preferences(DecisionPreferencesScope::Span::kDecision);
    const DecisionNodeScope records;
    auto decision = DecideItem(clientProfile, settings, context, protocol, sourceContainer, item, options);
    if (decision) OwnDecisionRecord(*decision, clientProfile, settings);
    return decision;
  } catch (const std::exception& error) {
    Log::Printf(LogLevel::Error, "MDE: media decision for %s failed: %s", item->getOrDefault("key", "").c_str(),
                error.what());
  } catch (...) {
    Log::Printf(LogLevel::Error, "MDE: media decision for %s failed: unknown error",
                item->getOrDefault("key", "").c_str());
  }
  return nullptr;
}

MediaDecisionContext MakeMediaDecisionContext(const std::shared_ptr<const ClientProfile>& clientProfile,
                                              const std::shared_ptr<const MediaSettings>& settings, int32_t context,
                                              const std::string& protocol,
                                              const std::shared_ptr<TarnContainer>& sourceContainer,
                                              const std::shared_ptr<TarnItem>& item,
                                              const MediaDecisionOptions& options,
                                              const std::shared_ptr<const TranscodeAudioVideoProfile>& forcedTarget) {
  return MakeContext(clientProfile, settings, context, protocol, sourceContainer, item, options, forcedTarget,
                     nullptr);
}

namespace {

MediaDecisionContext MakeContext(const std::shared_ptr<const ClientProfile>& clientProfile,
                                 const std::shared_ptr<const MediaSettings>& settings, int32_t context,
                                 const std::string& protocol, const std::shared_ptr<TarnContainer>& sourceContainer,
                                 const std::shared_ptr<TarnItem>& item, const MediaDecisionOptions& options,
                                 const std::shared_ptr<const TranscodeAudioVideoProfile>& forcedTarget,
                                 ItemPreparation* preparation) {
  MediaDecisionContext made{sourceContainer,
                            item,
                            BorrowedHandle<const ClientProfile>::Borrow(clientProfile),
                            BorrowedHandle<const MediaSettings>::Borrow(settings),
                            {},
                            options,
                            protocol,
                            context,
                            {},
                            BorrowedHandle<const TranscodeAudioVideoProfile>::Borrow(forcedTarget)};
  if (!preparation || !preparation->prepared) {
    TarnMedia::fromPart(*item);
    if (preparation) preparation->prepared = true;
  }
  if (!options.quiet) {
    if (preparation && preparation->titleKnown) {
      made.title = preparation->title;
    } else {
      // A title not found is logged, each time it is looked for. The item is
      // prepared here anyway: it keeps the title for the steps converting it
      // after the decision.
      bool found = false;
      DecisionFullOnlyLine([&] { found = item->keepDisplayTitle(made.title, sourceContainer.get()); });
      if (preparation) preparation->titleFound = found;
    }
  }
  const ItemType type = item->itemType();
  if (IsVideoItemType(type)) {
    if (!decision_preferences::TranscoderCanOnlyRemuxVideo()) {
      made.sharedSettingsLimitations = VideoSettingLimitations(settings);
    }
  } else if (type == ItemType::Photo) {
    AddResolutionLimitations(LimitationScope::kMedia, settings->photoResolution, made.settingsLimitations);
  } else if (type == ItemType::Track) {
    AddMusicSettingLimitations(*settings, made.settingsLimitations);
  }
  return made;
}

}  // namespace

std::shared_ptr<MetadataItemDecisionInfo> DecideForProtocol(
    const std::shared_ptr<const ClientProfile>& clientProfile, const std::shared_ptr<const MediaSettings>& settings,
    int32_t context, const std::string& protocol, const std::shared_ptr<TarnContainer>& sourceContainer,
    const std::shared_ptr<TarnItem>& item, const MediaDecisionOptions& options,
    const std::shared_ptr<const TranscodeAudioVideoProfile>& forcedTarget) {
  return DecideForProtocolRecords(clientProfile, settings, context, protocol, sourceContainer, item, options,
                                  forcedTarget, false);
}

std::shared_ptr<MetadataItemDecisionInfo> AnalyzeMetadataItem(const MediaDecisionContext& context) {
  const TarnItem& item = *context.item;
  const MediaDecisionOptions& options = context.options;
  if (item.media().empty()) {
    Log::Printf(LogLevel::Error, "MDE: item has no media items");
    return nullptr;
  }
  if (options.subtitlesOnly && context.settings->subtitles != MediaSettings::kSubtitlesSidecar) {
    Log::Printf(LogLevel::Error, "MDE: only sidecar subtitles can be considered for subtitles-only scenarios");
    return nullptr;
  }

  auto decision = MakeDecisionNode<MetadataItemDecisionInfo>();
  // The record may outlive the decision (kept by callers); one that
  // borrows is made owning before it leaves MakeMediaDecision.
  decision->clientProfile = context.borrowRecords ? context.clientProfile.unowned() : context.clientProfile.share();
  decision->settings = context.borrowRecords ? context.settings.unowned() : context.settings.share();
  decision->item = context.item;
  decision->context = context.context;
  decision->mediaIndex = options.mediaIndex;

  if (options.mediaIndex < 0) {
    if (options.subtitlesOnly) {
      Log::Printf(LogLevel::Error, "MDE: cannot auto-select media for subtitles-only scenarios");
      return nullptr;
    }
    // An item has one or two media versions as a rule.
    boost::container::small_vector<std::shared_ptr<MediaItemDecisionInfo>, 2> candidates;
    for (const std::shared_ptr<TarnMedia>& media : item.media()) {
      const int32_t id = media->getOrDefault("id", -1);
      if (!options.quiet) DebugLineOfPieces("MDE: analyzing media item ", DecimalText(id));
      auto mediaDecision = DecideMediaItem(context, media);
      if (!mediaDecision) {
        DecisionDebugAlways("MDE: ignoring media item %d", id);
        continue;
      }
      if (!mediaDecision->selectPart(options.partIndex)) return nullptr;
      decision->mediaDecisions.push_back(mediaDecision);
      candidates.push_back(std::move(mediaDecision));
    }
    if (candidates.empty()) {
      Log::Printf(LogLevel::Error, "MDE: no compatible media decisions are available");
      return nullptr;
    }
    if (candidates.size() > 1) {
      const DecisionRanking ranking(context.item.get(), context.settings.get(), context.context,
                                    context.clientProfile.get());
      RankDecisions(ranking, candidates,
                    [](const std::shared_ptr<MediaItemDecisionInfo>& candidate) -> const MediaPartDecisionInfo& {
                      return *candidate->chosenPart;
                    });
    }
    decision->chosenMedia = candidates.front();
  } else {
    const auto count = static_cast<int32_t>(item.media().size());
    if (options.mediaIndex >= count) {
      Log::Printf(LogLevel::Error, "MDE: invalid media index %d for item with %d media items", options.mediaIndex,
                  count);
      return nullptr;
    }
    const std::shared_ptr<TarnMedia>& media = item.media()[static_cast<size_t>(options.mediaIndex)];
    if (!options.quiet) {
      Log::Printf(LogLevel::Debug, "MDE: analyzing media item %d", media->getOrDefault("id", -1));
    }
    auto mediaDecision = DecideMediaItem(context, media);
    if (!mediaDecision || !mediaDecision->selectPart(options.partIndex)) return nullptr;
    decision->mediaDecisions.push_back(mediaDecision);
    decision->chosenMedia = std::move(mediaDecision);
  }

  const MediaItemDecisionInfo& chosen = *decision->chosenMedia;
  if (chosen.directPlayReason.code == 0) {
    decision->generalReason.code = kDecisionDirectPlay;
    decision->directPlayReason.code = kDecisionDirectPlay;
  } else {
    decision->directPlayReason = chosen.directPlayReason;
    if (chosen.transcodeReason.code == 0) {
      decision->generalReason.code = kDecisionTranscode;
      decision->transcodeReason.code = kDecisionTranscode;
    } else {
      decision->generalReason.code = kDecisionNeither;
      decision->transcodeReason = chosen.transcodeReason;
    }
  }

  if (context.sourceContainer) {
    decision->sourceContainer = context.sourceContainer;
    std::string text;
    if (context.sourceContainer->get("httpCookies", text)) decision->httpCookies = text;
    if (context.sourceContainer->get("userAgent", text)) decision->userAgent = text;
  }
  return decision;
}

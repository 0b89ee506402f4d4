/*
 * Ranks two part decisions by a fixed chain of tests, returning at the first one that tells them
 * apart; the order of the tests is therefore the ranking itself, and moving one changes which
 * media is chosen. Values that need a look-up are fetched through RankedSideReads only when the
 * chain gets that far, and stay in the RankedSide, so a side compared with several others is read
 * once. CompareDecisions turns the outcome into one of its two arguments, or null for a tie.
 */
#include "media_decisions/DecisionRanking.h"

#include <cstdint>
#include <string>

#include "client_profiles/ClientProfile.h"
#include "foundation/media/MediaSettings.h"
#include "media_decisions/DecisionPreferences.h"
#include "media_decisions/EncoderRules.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "server_client/ItemAccessors.h"
#include "server_client/ItemType.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

using Decision = MediaStreamDecisionInfo;

constexpr int kAWins = -1;
constexpr int kBWins = 1;
// Must stay 0: the chain tests `(winner = ...)` as a condition, so a tie has to count as false for
// the next test to run.
constexpr int kNeither = 0;

// kAWins when only `a` holds, kBWins when only `b` holds.
int Prefer(bool a, bool b) {
  if (a == b) return kNeither;
  return a ? kAWins : kBWins;
}

// The larger value wins.
template <typename Number>
int PreferLarger(Number a, Number b) {
  if (a == b) return kNeither;
  return a > b ? kAWins : kBWins;
}

// Widened before multiplying: 50000 x 50000 is 2,500,000,000, which does not fit in 32 bits.
int64_t Area(int32_t width, int32_t height) { return static_cast<int64_t>(width) * height; }
int64_t OutputArea(const Decision& decision) { return Area(decision.width, decision.height); }

std::string SourceTransfer(const Decision& decision) {
  std::string transfer;
  if (decision.stream) decision.stream->get("colorTrc", transfer);
  return transfer;
}

// Asks for "not SDR" where CopiesHdr asks for "HDR", so a transfer to which both functions answer
// false counts here but not there.
bool ConvertsHdr(const Decision& video) {
  return video.decision == Decision::kTranscode && !IsSdrTransfer(SourceTransfer(video), false);
}

bool CopiesHdr(const Decision& video) {
  return video.decision == Decision::kCopy && IsHdrTransfer(SourceTransfer(video));
}

// Refused needs both codes: a direct-play code of 3000 with a transcode code of 0 is an ordinary
// conversion.
bool Refused(const MediaPartDecisionInfo& part) {
  return part.directPlayReason.code != 0 && part.transcodeReason.code != 0;
}

// Audio streams copied into the output, and the sum of the audio channels.
int32_t CopiedAudioStreams(const MediaPartDecisionInfo& part) {
  int32_t count = 0;
  for (const auto& decision : part.streamDecisions) {
    if (decision && decision->streamType == kAudioStream && decision->decision == Decision::kCopy) ++count;
  }
  return count;
}

// Counts every audio stream whatever its decision: a 6-channel and a 2-channel stream give 8.
int64_t AudioChannelSum(const MediaPartDecisionInfo& part) {
  int64_t sum = 0;
  for (const auto& decision : part.streamDecisions) {
    if (decision && decision->streamType == kAudioStream) sum += decision->channels;
  }
  return sum;
}

// Subtitle outcomes by how well they serve: not delivered or excluded, then
// burned, then anything else.
int SubtitleOutcome(const MediaPartDecisionInfo& a, const MediaPartDecisionInfo& b) {
  // Both sides must have a subtitle decision, which the caller checks. Copy against conversion is
  // a tie, and burning loses only to those two.
  const auto lost = [](int32_t d) { return d == Decision::kCannotDeliver || d == Decision::kExcluded; };
  const auto delivered = [](int32_t d) { return d == Decision::kCopy || d == Decision::kTranscode; };
  const int32_t da = a.subtitleDecision->decision;
  const int32_t db = b.subtitleDecision->decision;
  if (lost(da) != lost(db)) return lost(da) ? kBWins : kAWins;
  if (da == Decision::kBurn && delivered(db)) return kBWins;
  if (db == Decision::kBurn && delivered(da)) return kAWins;
  return kNeither;
}

// Position of the target of `decision` in `targets` (by identity); past the
// end when it has none or it is not listed.
size_t TargetPosition(const TranscodeTargetList& targets, const std::shared_ptr<Decision>& decision) {
  // Compares pointers, so an equal but separate target is not found. With 3 targets a missing one
  // yields 4, behind every listed one, and two missing ones tie.
  if (decision && decision->transcodeTarget) {
    for (size_t i = 0; i < targets.size(); ++i) {
      if (targets[i] == decision->transcodeTarget) return i;
    }
  }
  return targets.size() + 1;
}

}  // namespace

// The reads of a side, each made once.
struct RankedSideReads {
  // One bit for each value already read. A separate mark is needed because false, 0 and -1 are all
  // valid answers.
  enum : uint8_t { kAccessible = 1, kProxy = 2, kSourceArea = 4, kBandwidth = 8, kPhotoSize = 16 };

  static bool Accessible(RankedSide& side) {
    if (!(side.read_ & kAccessible)) {
      const MediaPartDecisionInfo& part = *side.decision_;
      side.accessible_ = part.part && part.part->isAccessible();
      side.read_ |= kAccessible;
    }
    return side.accessible_;
  }

  static bool IsProxy(RankedSide& side) {
    if (!(side.read_ & kProxy)) {
      const MediaPartDecisionInfo& part = *side.decision_;
      int32_t proxyType = 0;
      // A proxyType that is absent or -1 means the media is no proxy.
      side.proxy_ = part.media && part.media->get("proxyType", proxyType) && proxyType != -1;
      side.read_ |= kProxy;
    }
    return side.proxy_;
  }

  // REQUIRES: the side has a video decision with a stream.
  static int64_t SourceArea(RankedSide& side) {
    if (!(side.read_ & kSourceArea)) {
      const Resolution source = side.decision_->videoDecision->stream->getResolution();
      side.sourceArea_ = Area(source.width, source.height);
      side.read_ |= kSourceArea;
    }
    return side.sourceArea_;
  }

  // The arguments are the same for every side of one ranking.
  static int32_t Bandwidth(RankedSide& side, int32_t window, int32_t metadataType, bool estimate) {
    // The arguments are not part of what is kept: asking the same side again with another window
    // would return the first answer.
    if (!(side.read_ & kBandwidth)) {
      side.bandwidth_ = side.decision_->requiredBandwidth(window, metadataType, estimate);
      side.read_ |= kBandwidth;
    }
    return side.bandwidth_;
  }

  static int64_t PhotoSize(RankedSide& side) {
    if (!(side.read_ & kPhotoSize)) {
      const MediaPartDecisionInfo& part = *side.decision_;
      int64_t size = -1;
      // An unknown size becomes -1 even if the failed read changed the variable, so it loses to
      // any known size.
      if (!part.part || !part.part->get("size", size)) size = -1;
      side.photoSize_ = size;
      side.read_ |= kPhotoSize;
    }
    return side.photoSize_;
  }
};

// The remux preference is read once here, so all comparisons made with one ranking agree even if
// the setting changes meanwhile.
DecisionRanking::DecisionRanking(const TarnItem* item, const MediaSettings* settings, int32_t context,
                                 const ClientProfile* clientProfile)
    : item(item),
      settings(settings),
      context(context),
      clientProfile(clientProfile),
      canOnlyRemuxVideo(decision_preferences::TranscoderCanOnlyRemuxVideo()) {}

// For a single comparison; the values read are dropped with the two local sides.
int CompareDecisionSides(const DecisionRanking& ranking, const MediaPartDecisionInfo& a,
                         const MediaPartDecisionInfo& b) {
  RankedSide sideA(a);
  RankedSide sideB(b);
  return CompareRankedSides(ranking, sideA, sideB);
}

// A test whose value comes from an object both sides share (the same part,
// media or stream) cannot prefer either side, so it is not read.
int CompareRankedSides(const DecisionRanking& ranking, RankedSide& sideA, RankedSide& sideB) {
  using Reads = RankedSideReads;
  const MediaPartDecisionInfo& a = sideA.decision();
  const MediaPartDecisionInfo& b = sideB.decision();
  const ItemType type = ranking.item ? ranking.item->itemType() : ItemType::Unknown;
  // Relies on the order of the ItemType enumerators: a type inserted between Movie and Video would
  // be ranked as video.
  const bool video = type >= ItemType::Movie && type <= ItemType::Video;
  const bool track = type == ItemType::Track;
  const bool photo = type == ItemType::Photo;
  // Without settings, smaller media are preferred.
  const bool preferSmaller = ranking.settings ? ranking.settings->preferSmallerMedia : true;
  const bool bothVideo = video && a.videoDecision && b.videoDecision;
  int winner = kNeither;

  // An accessible file, then the streams the item needs.
  if (a.part != b.part && (winner = Prefer(Reads::Accessible(sideA), Reads::Accessible(sideB)))) return winner;
  if (video && (winner = Prefer(bool(a.videoDecision), bool(b.videoDecision)))) return winner;
  if ((video || track) && (winner = Prefer(bool(a.audioDecision), bool(b.audioDecision)))) return winner;
  // Comes before all tests of quality, so a refused part cannot win by its size or channels.
  if ((winner = Prefer(!Refused(a), !Refused(b)))) return winner;

  if (a.videoDecision && b.videoDecision &&
      (winner = Prefer(!ConvertsHdr(*a.videoDecision), !ConvertsHdr(*b.videoDecision)))) {
    return winner;
  }

  if (bothVideo) {
    const Decision& va = *a.videoDecision;
    const Decision& vb = *b.videoDecision;
    // With smaller media preferred, a conversion to 1920x1080 against a copy at 1280x720 is not
    // settled here: the larger one is converted and the other is not larger. If both parts are of
    // kind 1, the copied video wins further down. Had the 1920x1080 stream been copied, it would
    // win at once.
    if (!ranking.canOnlyRemuxVideo) {
      const auto playedOrCopied = [](const Decision& d) {
        return d.decision == Decision::kDirectPlay || d.decision == Decision::kCopy;
      };
      // A larger output counts only for a stream not converted when
      // smaller media are preferred.
      if (OutputArea(va) > OutputArea(vb) && !(preferSmaller && !playedOrCopied(va))) return kAWins;
      if (OutputArea(vb) > OutputArea(va) && !(preferSmaller && !playedOrCopied(vb))) return kBWins;
    }
    if ((winner = Prefer(CopiesHdr(va), CopiesHdr(vb)))) return winner;
  } else if (photo && a.photoDecision && b.photoDecision) {
    if ((winner = PreferLarger(OutputArea(*a.photoDecision), OutputArea(*b.photoDecision)))) return winner;
  }

  if (!preferSmaller && bothVideo && a.media != b.media) {
    const bool proxyA = Reads::IsProxy(sideA);
    const bool proxyB = Reads::IsProxy(sideB);
    const int64_t areaA = OutputArea(*a.videoDecision);
    const int64_t areaB = OutputArea(*b.videoDecision);
    // The original beats its proxy when its output is larger, or equal and played directly. Unless
    // video can only be remuxed, unequal areas were already settled above, which leaves the equal
    // case.
    if (proxyB && !proxyA && (areaA > areaB || (areaA == areaB && a.kind == 0))) return kAWins;
    if (proxyA && !proxyB && (areaB > areaA || (areaA == areaB && b.kind == 0))) return kBWins;
  }

  // Direct play goes first, then a copied video stream, then any conversion, so the video is left
  // untouched where possible.
  if ((winner = Prefer(a.kind == 0, b.kind == 0))) return winner;
  if (bothVideo && (winner = Prefer(a.videoDecision->decision == Decision::kCopy,
                                    b.videoDecision->decision == Decision::kCopy))) {
    return winner;
  }
  if ((winner = Prefer(a.kind == 1, b.kind == 1))) return winner;
  // The larger output wins here even when smaller media are preferred: of two conversions to
  // 1920x1080 and 1280x720, the first is chosen.
  if (bothVideo &&
      (winner = PreferLarger(OutputArea(*a.videoDecision), OutputArea(*b.videoDecision)))) {
    return winner;
  }

  if (video || track) {
    const bool bothAudio = a.audioDecision && b.audioDecision;
    // A copied audio stream outranks more channels, because the channel count is compared only
    // after this test.
    if (bothAudio && (winner = Prefer(a.audioDecision->decision == Decision::kCopy,
                                      b.audioDecision->decision == Decision::kCopy))) {
      return winner;
    }
    // Only in this context are all of the part's audio streams weighed; otherwise just the chosen
    // audio decision counts.
    if (ranking.context == 2 && (winner = PreferLarger(CopiedAudioStreams(a), CopiedAudioStreams(b)))) {
      return winner;
    }
    if (bothAudio && (winner = PreferLarger(a.audioDecision->channels, b.audioDecision->channels))) return winner;
    if (ranking.context == 2 && (winner = PreferLarger(AudioChannelSum(a), AudioChannelSum(b)))) return winner;
  }

  if (video && a.subtitleDecision && b.subtitleDecision && (winner = SubtitleOutcome(a, b))) return winner;

  if (bothVideo && a.videoDecision->stream && b.videoDecision->stream &&
      a.videoDecision->stream != b.videoDecision->stream) {
    const int64_t areaA = Reads::SourceArea(sideA);
    const int64_t areaB = Reads::SourceArea(sideB);
    // Swapping the arguments makes the smaller source win: with A at 2073600 and B at 921600
    // pixels, PreferLarger(921600, 2073600) answers that B wins.
    if ((winner = preferSmaller ? PreferLarger(areaB, areaA) : PreferLarger(areaA, areaB))) return winner;
  }

  if (video || track) {
    const int32_t window = ranking.settings ? ranking.settings->bandwidthWindow : 5000;
    const bool estimate = ranking.settings && ranking.settings->estimateFromFileSize;
    const int32_t metadataType = MetadataTypeForItemType(type);
    // The side that needs more bandwidth wins, whatever preferSmaller says. Both sides are given
    // the same window and estimate, as their numbers would not be comparable otherwise.
    if ((winner = PreferLarger(Reads::Bandwidth(sideA, window, metadataType, estimate),
                               Reads::Bandwidth(sideB, window, metadataType, estimate)))) {
      return winner;
    }
  } else if (photo && a.part != b.part && (winner = PreferLarger(Reads::PhotoSize(sideA), Reads::PhotoSize(sideB)))) {
    return winner;
  }

  // The earlier media version, or the earlier part of one media.
  if (a.media != b.media) {
    // Without an item the order of the media is unknown, and the choice passes on to the
    // conversion targets.
    if (ranking.item) {
      const int32_t ia = ranking.item->indexOfMedia(a.media);
      const int32_t ib = ranking.item->indexOfMedia(b.media);
      if (ia != ib) return ia < ib ? kAWins : kBWins;
    }
  } else if (a.media && a.part != b.part) {
    // Both parts belong to the same media here, so A's list serves for both positions.
    const int32_t ia = IndexOfObject(a.media->parts(), a.part);
    const int32_t ib = IndexOfObject(a.media->parts(), b.part);
    if (ia != ib) return ia < ib ? kAWins : kBWins;
  }

  // The earlier conversion target of the profile.
  if ((video || track) && ranking.clientProfile) {
    const TranscodeTargetList& targets =
        video ? ranking.clientProfile->videoTranscodeTargets : ranking.clientProfile->musicTranscodeTargets;
    if (!targets.empty()) {
      // A side without a listed target gets a position past the end and so loses to one that has a
      // target.
      const size_t pa = TargetPosition(targets, video ? a.videoDecision : a.audioDecision);
      const size_t pb = TargetPosition(targets, video ? b.videoDecision : b.audioDecision);
      if (pa != pb) return pa < pb ? kAWins : kBWins;
    }
  }
  return kNeither;
}

// Neither `a` nor `b` may be null, as both are dereferenced. Null as the result means a tie, and
// the caller has to settle it.
std::shared_ptr<MediaPartDecisionInfo> CompareDecisions(const DecisionRanking& ranking,
                                                        const std::shared_ptr<MediaPartDecisionInfo>& a,
                                                        const std::shared_ptr<MediaPartDecisionInfo>& b) {
  switch (CompareDecisionSides(ranking, *a, *b)) {
    case kAWins:
      return a;
    case kBWins:
      return b;
    default:
      return nullptr;
  }
}

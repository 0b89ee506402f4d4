// Whether a decision made once may stand in for the same decision made again.
//
// With protocol "*" the engine decides once per conversion target and then
// decides again for the winner, with the same inputs. The decision already
// made for the winner is taken instead, unless a step of it left state
// behind that a second decision would find (a codec test verdict, a module
// fetched, a hardware decoder tried, indirect media resolved): a second
// decision would then take other paths and log other lines. Those steps mark
// the watches open on their thread.
//
// The decisions of one item for one protocol also share the direct-play
// checks of each part, which do not depend on the conversion target: a
// PartCheckReuse keeps what they found and the lines they logged, for the
// next decision of the item to take instead of checking again.
//
// Threading: a watch or a PartCheckReuse belongs to the thread that opened
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "client_profiles/DecisionReason.h"
#include "foundation/logging/HeldLogLines.h"

struct MediaDecisionOptions;
struct MediaPartDecisionInfo;
class TarnMedia;
class TarnPart;
class TranscodeAudioVideoProfile;

class DecisionReuseWatch {
 public:
  // Opens a watch on the calling thread; watches nest, and a mark reaches
  // every open one.
  DecisionReuseWatch();
  ~DecisionReuseWatch();
  DecisionReuseWatch(const DecisionReuseWatch&) = delete;
  DecisionReuseWatch& operator=(const DecisionReuseWatch&) = delete;

  // False once a step marked it.
  bool reusable() const { return reusable_; }

  // Marks every watch open on the calling thread.
  static void MarkNotReusable();

 private:
  DecisionReuseWatch* outer_;
  bool reusable_ = true;
};

// Every reuse is on unless a test switched it off (to compare with deciding
// everything afresh).
bool DecisionReuseEnabled();
void SetDecisionReuseForTests(bool enabled);

// What the direct-play checks of one part found.
struct PartCheckOutcome {
  // The direct-play reason after the checks.
  DecisionReason directPlay;
  // What the checks add to the conversion reason (first reason wins).
  DecisionReason transcode;
  bool burnSubtitles = false;
  bool concatenatedParts = false;
  // The lines the checks logged.
  HeldLogLines::Tape lines;
  // For a part the checks let play directly (no conversion target is chosen
  // for it): its decision, what that adds to the conversion reason and the
  // lines it logged; empty until made once.
  std::shared_ptr<const MediaPartDecisionInfo> directPart;
  DecisionReason directPartTranscode;
  HeldLogLines::Tape directPartLines;
};

// The part checks made by the decisions of one item, installed on the
// calling thread for its length. Once any step marks a watch (state left
// behind), nothing more is found or kept.
class PartCheckReuse {
 public:
  // What a part check depends on besides the item, profile and settings of
  // the decisions it serves.
  struct Key {
    const MediaDecisionOptions* options;
    int32_t context;
    std::string_view protocol;
    const TarnMedia* media;
    const TarnPart* part;
    // The conversion target, when the checks read it; else null.
    const TranscodeAudioVideoProfile* target;
  };

  PartCheckReuse();
  ~PartCheckReuse();
  PartCheckReuse(const PartCheckReuse&) = delete;
  PartCheckReuse& operator=(const PartCheckReuse&) = delete;

  // The innermost one installed on the calling thread, or null.
  static PartCheckReuse* Current();

  // What a check with `key` found, or null.
  PartCheckOutcome* find(const Key& key);
  // Keeps `outcome` for `key`; `media` and `part` are the objects the key
  // names, kept alive so that no other object takes their addresses.
  void keep(const Key& key, std::shared_ptr<TarnMedia> media, std::shared_ptr<TarnPart> part,
            PartCheckOutcome outcome);

 private:
  struct Entry {
    const MediaDecisionOptions* options;
    int32_t context;
    std::string protocol;
    std::shared_ptr<TarnMedia> media;
    std::shared_ptr<TarnPart> part;
    const TranscodeAudioVideoProfile* target;
    PartCheckOutcome outcome;
  };

  DecisionReuseWatch watch_;
  PartCheckReuse* outer_;
  // An item's decisions keep one or two: held in place (the reuse lives on
  // the deciding thread's stack) rather than in an allocation of their own.
  boost::container::small_vector<Entry, 2> entries_;
};

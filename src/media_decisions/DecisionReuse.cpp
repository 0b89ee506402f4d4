/*
 * Keeps two per-thread stacks, linked through outer_: the open watches and the installed
 * part-check stores. Constructors push and destructors pop, so objects must be destroyed in
 * reverse order of construction, on the thread that made them. A store holds a watch of its own,
 * so a single mark stops both its lookups and its additions.
 */
#include "media_decisions/DecisionReuse.h"

#include <atomic>
#include <utility>

#include "media_decisions/MediaPartDecisionInfo.h"

namespace {

thread_local DecisionReuseWatch* tInnermostWatch = nullptr;
thread_local PartCheckReuse* tPartChecks = nullptr;

std::atomic<bool> gReuseEnabled{true};

}  // namespace

DecisionReuseWatch::DecisionReuseWatch() : outer_(tInnermostWatch) { tInnermostWatch = this; }

DecisionReuseWatch::~DecisionReuseWatch() { tInnermostWatch = outer_; }

void DecisionReuseWatch::MarkNotReusable() {
  for (DecisionReuseWatch* watch = tInnermostWatch; watch; watch = watch->outer_) watch->reusable_ = false;
}

bool DecisionReuseEnabled() { return gReuseEnabled.load(std::memory_order_relaxed); }

void SetDecisionReuseForTests(bool enabled) { gReuseEnabled.store(enabled, std::memory_order_relaxed); }

PartCheckReuse::PartCheckReuse() : outer_(tPartChecks) { tPartChecks = this; }

PartCheckReuse::~PartCheckReuse() { tPartChecks = outer_; }

PartCheckReuse* PartCheckReuse::Current() { return tPartChecks; }

PartCheckOutcome* PartCheckReuse::find(const Key& key) {
  if (!watch_.reusable()) return nullptr;
  // The returned pointer leads into entries_, so a later keep() may move the entry and leave it
  // dangling.
  for (Entry& entry : entries_) {
    if (entry.part.get() == key.part && entry.media.get() == key.media && entry.target == key.target &&
        entry.options == key.options && entry.context == key.context && entry.protocol == key.protocol) {
      return &entry.outcome;
    }
  }
  return nullptr;
}

void PartCheckReuse::keep(const Key& key, std::shared_ptr<TarnMedia> media, std::shared_ptr<TarnPart> part,
                          PartCheckOutcome outcome) {
  if (!watch_.reusable()) return;
  // The key's protocol is only a view, so its text is copied; options and target stay plain
  // addresses.
  entries_.push_back(Entry{key.options, key.context, std::string(key.protocol), std::move(media), std::move(part),
                           key.target, std::move(outcome)});
}

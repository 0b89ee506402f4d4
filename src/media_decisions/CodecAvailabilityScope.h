// One decision's view of the codec module folder (and of whether the platform
// uses hardware codecs). A decision asks whether a module file exists for
// many candidates, most of them several times (once per protocol tried);
// while a scope is open on a thread, each module is looked up on disk at most
// once and the answer is remembered until the scope ends. A module the codec
// manager installs (on any thread) drops the remembered answers.
//
// The answers also outlive the scope, for the thread's next decisions, when
// the module folder shows no change since they were taken: a scope checks
// the folder (one stat of the folder instead of one per module asked), and
// the answers are kept only when the folder is the same one with the same
// modification time, and that time lies far enough in the past that a later
// change cannot carry the same time (timestamps are coarse). Adding, removing
// or renaming a module file changes the folder's time, so modules placed by
// other means are still seen. A folder found unchanged at two checks in a row
// is trusted for a second before its next check, so that the common decision
// makes no system call; one found changed is checked at every decision.
#pragma once

#include <optional>
#include <string_view>

#include "media_decisions/CodecManagerType.h"

class CodecManager;

class CodecAvailabilityScope {
 public:
  // Opens the thread's scope; a scope opened inside another one shares the
  // outer scope's answers.
  CodecAvailabilityScope();
  ~CodecAvailabilityScope();
  CodecAvailabilityScope(const CodecAvailabilityScope&) = delete;
  CodecAvailabilityScope& operator=(const CodecAvailabilityScope&) = delete;

  // The remembered answer of this thread's open scope, if any. The first
  // question about a manager in a scope checks its module folder and drops
  // the answers an earlier scope left when the folder may have changed.
  static std::optional<bool> Lookup(const CodecManager& manager, std::string_view implementation,
                                    CodecManagerType direction);
  // Keeps an answer while a scope is open on this thread; else does nothing.
  static void Remember(const CodecManager& manager, std::string_view implementation, CodecManagerType direction,
                       bool available);
  // Forgets the remembered answers (a module was installed): this thread's
  // at once, every other thread's at its next scope.
  static void Forget();

  // HardwareCodecsEnabled(), asked once while a scope is open on this thread,
  // as the decision's preferences answer it (decision_preferences::
  // HardwareCodecsEnabled: the platform file read at most once a second in
  // the process, the preference and the variable as the decision or its
  // request keeps them); outside a scope, HardwareCodecsEnabled().
  static bool HardwareCodecsEnabledInScope();

 private:
  bool outermost_ = false;
};

/*
 * Calls the held function during destruction; an empty one is skipped, as calling it would throw.
 */
#include "foundation/threads/AtScopeExit.h"

#include <exception>

#include "foundation/logging/Log.h"

AtScopeExit::~AtScopeExit() {
  if (!function_) return;
  try {
    function_();
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "Encountered exception while executing atScopeExit statement: %s", e.what());
  }
}

/*
 * Runs the stored function, if there is one, at destruction and turns a std::exception into an
 * ERROR line, since an exception leaving the destructor would end the process.
 */
#include "AtScopeExit.h"

#include <exception>

#include "Log.h"

AtScopeExit::~AtScopeExit() {
  if (!function_) return;
  try {
    function_();
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "Encountered exception while executing atScopeExit statement: %s", e.what());
  }
}

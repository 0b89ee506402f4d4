/*
 * Rethrows the stored exception to learn its type, since an exception_ptr cannot be inspected
 * directly; ~Promise calls this for an exception that get() never rethrew.
 */
#include "foundation/threads/Promise.h"

#include "foundation/logging/Log.h"

namespace promise_detail {

void LogUnobservedException(const std::exception_ptr& exception) noexcept {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    Log::Format(LogLevel::Error, "Promise destroyed without handling exception: {}", e.what());
  } catch (...) {
    Log::Format(LogLevel::Error, "Promise destroyed without handling unknown exception");
  }
}

}  // namespace promise_detail

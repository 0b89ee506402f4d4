/*
 * Gives wall-clock time in whole seconds, so clock changes shift entry ages.
 */
#include "server_client/TimedCache.h"

#include <chrono>

int64_t TimedCacheNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

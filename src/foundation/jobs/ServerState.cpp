/*
 * Holds the process-wide state that decides whether children may start.
 */
#include "foundation/jobs/ServerState.h"

#include "foundation/logging/LogContext.h"
#include "foundation/threads/NoDestructor.h"

ServerState& ServerState::GetSingleton() {
  // The initialiser runs once, even when several threads race here first.
  static ServerState& instance = []() -> ServerState& {
    const ScopedLogContext empty({});
    static NoDestructor<ServerState> storage;
    return *storage;
  }();
  return instance;
}

void ServerState::setState(int32_t state) {
  const std::lock_guard lock(mutex_);
  state_ = state;
}

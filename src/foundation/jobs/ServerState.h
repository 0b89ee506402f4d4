// The process-wide server state. While it is kShuttingDown, JobRunner::run
// starts no child: it holds the state's mutex for its whole call, so the test
// of the state and the start of a child are one step.
//
// Threading: state() may be read from any thread; setState takes the mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/logging/ServerEventSink.h"

template <typename T>
class NoDestructor;

class ServerState final : public IServerEventSink {
 public:
  static constexpr int32_t kRunning = 0;
  static constexpr int32_t kShuttingDown = 2;

  // Made on first use under an empty log context; never destroyed.
  static ServerState& GetSingleton();

  std::mutex& mutex() { return mutex_; }
  int32_t state() const { return state_.load(); }
  // Waits for a start in progress, then changes the state.
  void setState(int32_t state);

 private:
  friend class NoDestructor<ServerState>;
  ServerState() = default;

  std::mutex mutex_;
  std::atomic<int32_t> state_{kRunning};  // written under mutex_
};

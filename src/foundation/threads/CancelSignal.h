// A signal that asks work in progress to give up: a server that stops cancels
// the requests it is still serving. Blocking waits made for that work observe
// it: the UPnP layer's HTTP client polls its descriptor beside its socket,
// and the HTTP client's exchanges submitted on the thread end as aborted.
//
// The thread serving a request installs the request's signal with a
// CancelScope; code further down asks CurrentCancelSignal().
//
// Threading: Cancel and the tests may be called from any thread.
#pragma once

#include <atomic>
#include <memory>

class CancelSignal {
 public:
  CancelSignal();
  ~CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Idempotent.
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Readable (POLLIN) once cancelled; -1 when no descriptor could be made
  // (then only IsCancelled tells).
  int Descriptor() const { return fd_; }

 private:
  std::atomic<bool> cancelled_{false};
  int fd_ = -1;
};

// The signal installed on this thread, or null.
const std::shared_ptr<CancelSignal>& CurrentCancelSignal();

// Installs a signal on this thread for its lifetime (the earlier one after).
class CancelScope {
 public:
  explicit CancelScope(std::shared_ptr<CancelSignal> signal);
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  std::shared_ptr<CancelSignal> previous_;
};

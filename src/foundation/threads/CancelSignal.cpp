/*
 * Pairs an atomic flag with an eventfd, so plain checks and polling both notice a cancellation; a
 * thread-local pointer holds the current signal, which nested scopes must restore in reverse
 * order.
 */
#include "foundation/threads/CancelSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace {

std::shared_ptr<CancelSignal>& ThreadSignal() {
  thread_local std::shared_ptr<CancelSignal> signal;
  return signal;
}

}  // namespace

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelSignal::~CancelSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void CancelSignal::Cancel() {
  // The flag is set before the write, so a waiter woken by the descriptor already finds
  // IsCancelled true.
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  const uint64_t one = 1;
  if (fd_ >= 0 && ::write(fd_, &one, sizeof one) < 0) {
    // The counter cannot overflow from one write; IsCancelled tells anyway.
  }
}

const std::shared_ptr<CancelSignal>& CurrentCancelSignal() { return ThreadSignal(); }

CancelScope::CancelScope(std::shared_ptr<CancelSignal> signal) : previous_(std::move(ThreadSignal())) {
  ThreadSignal() = std::move(signal);
}

CancelScope::~CancelScope() { ThreadSignal() = std::move(previous_); }

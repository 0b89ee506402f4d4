/*
 * Keeps the name list and level bump in thread-local variables, so every function here acts on the
 * calling thread alone and needs no lock.
 */
#include "foundation/logging/LogContext.h"

#include <algorithm>
#include <utility>

namespace {

thread_local LogContextList tContext;
thread_local int32_t tLevel = 0;

}  // namespace

LogContextList& GetThreadLogContext() { return tContext; }

int32_t& GetThreadLogLevel() { return tLevel; }

void PushLogContext(std::string_view name) {
  LogContextList& list = GetThreadLogContext();
  const bool present = std::any_of(list.begin(), list.end(), [&](const std::string& entry) { return entry == name; });
  // Pushing A, B, A gives [A, B, ""], so three pops still empty the list.
  list.emplace_back(present ? std::string_view() : name);
}

void PopLogContexts(int count) {
  LogContextList& list = GetThreadLogContext();
  // A count larger than the list stops at empty, where pop_back would be undefined.
  for (; count > 0 && !list.empty(); --count) list.pop_back();
}

ScopedLogContext::ScopedLogContext(const LogContextList& list) : saved_(list) {
  // The copy made in saved_ goes live and the previous list is parked there; the level bump stays
  // as it is.
  std::swap(saved_, GetThreadLogContext());
}

// Entries still pushed within the scope are dropped along with saved_.
ScopedLogContext::~ScopedLogContext() { std::swap(saved_, GetThreadLogContext()); }

CapturedLogContext CaptureLogContext() { return CapturedLogContext{GetThreadLogContext(), GetThreadLogLevel()}; }

void RestoreLogContext(const CapturedLogContext& captured) {
  GetThreadLogContext() = captured.list;
  GetThreadLogLevel() = captured.level;
}

void SwapLogContext(CapturedLogContext& captured) {
  // Copies no strings; a second call with the same object undoes the first.
  std::swap(captured.list, GetThreadLogContext());
  std::swap(captured.level, GetThreadLogLevel());
}

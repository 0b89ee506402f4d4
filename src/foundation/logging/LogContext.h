// Per-thread log context: an ordered list of names that prefixes every line a
// thread logs ("[A/B] "), plus a per-thread level bump. Work handed to another
// thread (pool tasks, coroutine resumptions) carries a copy of the list.
//
// Threading: each thread touches only its own list; copies travel by value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using LogContextList = std::vector<std::string>;

// The calling thread's list, created empty on first use.
LogContextList& GetThreadLogContext();

// The calling thread's level bump (0 at the start of every thread). A line
// logged below it is raised to it.
int32_t& GetThreadLogLevel();

// Appends the name, or an empty entry when an equal entry is already present,
// so a name shows once while pushes and pops stay balanced.
void PushLogContext(std::string_view name);

// Removes the last `count` entries; nothing when count <= 0.
void PopLogContexts(int count);

// Installs a copy of `list` as the thread's list for its lifetime and puts
// the previous list back when destroyed. Must end on the thread that made it,
// in reverse order of construction.
class ScopedLogContext {
 public:
  explicit ScopedLogContext(const LogContextList& list);
  ~ScopedLogContext();
  ScopedLogContext(const ScopedLogContext&) = delete;
  ScopedLogContext& operator=(const ScopedLogContext&) = delete;

 private:
  LogContextList saved_;
};

// Pushes names for the length of a scope and pops exactly what it pushed,
// also when the scope ends by an exception.
class LogContextPush {
 public:
  LogContextPush() = default;
  explicit LogContextPush(std::string_view name) { push(name); }
  ~LogContextPush() { PopLogContexts(count_); }
  LogContextPush(const LogContextPush&) = delete;
  LogContextPush& operator=(const LogContextPush&) = delete;

  void push(std::string_view name) {
    PushLogContext(name);
    ++count_;
  }

 private:
  int count_ = 0;
};

// The state a coroutine carries across suspensions: the list and level bump.
struct CapturedLogContext {
  LogContextList list;
  int32_t level = 0;
};

// Copies the thread's list and level bump.
CapturedLogContext CaptureLogContext();
// Replaces the thread's list and level bump with copies of `captured`.
void RestoreLogContext(const CapturedLogContext& captured);
// Exchanges the thread's list and level bump with `captured`.
void SwapLogContext(CapturedLogContext& captured);

// The process's crash catcher: signal handlers for the fatal signals
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP), run on an alternate
// stack so that a stack overflow of the installing thread is caught too. On a
// crash it writes a dump file (a small text format of our own: the signal,
// the faulting address, the registers and a stack trace of the crashing
// thread), then calls the callback, then restores the signal's default
// action and raises it again, so the process still ends by that signal.
//
// Threading: one handler is active at a time (the latest made); destroying it
// puts back the handlers it replaced. Make and destroy it on one thread. The
// callback runs on the crashing thread inside a signal handler: it may only
// use async-signal-safe calls. A second thread crashing meanwhile waits for
// the first to end the process.
#pragma once

#include <csignal>
#include <memory>
#include <string>

class CrashDumpHandler {
 public:
  // The callback's result is not used further; it tells whether follow-up
  // work (an upload) was started.
  using Callback = bool (*)(const CrashDumpHandler& handler, void* context, bool dumpWritten);

  // Installs the handlers. Dumps go to "<directory>/<random uuid>.dmp".
  CrashDumpHandler(const std::string& directory, Callback callback, void* context);
  // Puts back the previous handlers and alternate stack.
  ~CrashDumpHandler();
  CrashDumpHandler(const CrashDumpHandler&) = delete;
  CrashDumpHandler& operator=(const CrashDumpHandler&) = delete;

  // The full path of this handler's dump file (written by a crash).
  const std::string& dumpPath() const { return dumpPath_; }

 private:
  static void HandleSignal(int signal, siginfo_t* info, void* context);
  bool writeDump(int signal, const siginfo_t* info, const void* context) const;

  std::string dumpPath_;
  Callback callback_;
  void* context_;
  CrashDumpHandler* previous_;
  std::unique_ptr<char[]> alternateStack_;
  stack_t previousStack_{};
  struct sigaction previousActions_[6]{};
};

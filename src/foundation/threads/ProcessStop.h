// The one way the process's own threads end: every process-wide pool and
// thread registers how it stops, and StopProcessThreads stops and joins them
// in dependency order, before main returns and the libraries' global
// clean-up (libxml2, libcurl, OpenSSL) runs. The program's entry calls it when
// the server stops; test programs and benchmarks end through it too. No
// thread of ours is left to run during static destruction.
//
// Order: the pools of the subsystems (whose tasks use the global pool, the
// HTTP client and the logger), then the global pool with its timers, then the
// HTTP transfer thread and its completion pool, and the logger's writer last,
// after it has written every queued line.
//
// What still works after the stop: lines are written by the thread that logs
// them; an HTTP exchange completes at once with an error; tasks posted to a
// stopped pool never run.
//
// Threading: Register may be called from any thread. StopProcessThreads must
// be called from a thread that is none of the process's pools and threads
// (the main thread); a second call does nothing.
#pragma once

#include <functional>

enum class ProcessStopStage {
  kSubsystemPools,  // pools above the foundation (timeline reports, ...)
  kGlobalPool,      // "TMS GTP" and its timer thread
  kHttpClient,      // "TMS HttpClient" and "TMS HttpClientC"
  kLogger,          // "TMS Logger", flushed last
};

// Adds `stop` to the steps of `stage`; within a stage the step registered
// last runs first. A step registered while the stop runs is taken in its
// stage's turn (next, when that stage has passed); once every step has run,
// `stop` runs at once on the calling thread, so a pool made that late starts
// stopped.
void RegisterProcessStop(ProcessStopStage stage, std::function<void()> stop);

// Runs every registered step, stage by stage. Idempotent.
void StopProcessThreads();

// True once StopProcessThreads has begun.
bool ProcessThreadsStopping();

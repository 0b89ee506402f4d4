// Where the transcode-session registry runs its delayed tasks and how it
// sends its ping and stop requests: in the program the process-wide pool
// "TMS GTP" and the HTTP client; in tests a manual clock and a recorder, so
// that 30-second waits take no time.
//
// Threading: both operations may be called from any thread, PostDelayed also
// while the caller holds a lock (it must only queue the task).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TranscodeSessionTasks {
 public:
  using Task = std::function<void()>;

  virtual ~TranscodeSessionTasks() = default;

  // Runs `task` once on a worker thread after `delayUs` microseconds. Never
  // runs it on the calling thread before returning.
  virtual void PostDelayed(Task task, int64_t delayUs) = 0;
  // Sends one GET to `url` and returns when the exchange has ended; the
  // answer and any failure are ignored. Never throws.
  virtual void Get(const std::string& url) = 0;
};

// The program's tasks: GlobalThreadPool::PostDelayed, and HttpClient::Get
// with a 90-second time-out, no extra headers and redirects followed.
std::shared_ptr<TranscodeSessionTasks> MakePoolTranscodeSessionTasks();

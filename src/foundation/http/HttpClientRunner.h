// Used by the HTTP client's own sources only (it names libcurl's handle types).
// The process-wide driver of every HTTP transfer: one libcurl multi handle,
// one share handle (DNS results, TLS sessions and connections shared by all
// transfers) and one thread, "TMS HttpClient", that runs them all. A finished
// transfer's outcome becomes its context's httpCode, and its promise is
// resolved on the completion pool "TMS HttpClientC" (0 to 5 threads; the
// exchanges one pass of the loop completed go there together), or on the
// transfer thread itself for a context that asks for it.
//
// The runner is never destroyed; the process's orderly stop (ProcessStop.h)
// ends its transfer thread, completing the transfers still running and the
// queued ones with CURLE_ABORTED_BY_CALLBACK, then stops its completion pool.
// A context enqueued after that completes at once, on the caller's thread,
// with the same outcome.
//
// Threading: enqueue may be called from any thread; run, addHandle, finish
// and complete run on the transfer thread only, which alone uses the multi
// and share handles (so the share handle needs no lock functions).
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "foundation/http/HttpCompletionBatch.h"
#include "foundation/http/HttpContext.h"

class ElasticThreadPool;

// libcurl's handle types, declared as libcurl declares them.
typedef void CURLM;
typedef void CURLSH;

class HttpClientRunner {
 public:
  // The runner, made and started by the first call of the process and never
  // destroyed. Raises std::bad_alloc when a libcurl handle cannot be made,
  // CURLException (share kind) when sharing cannot be set up and
  // std::system_error "thread constructor failed" when the thread cannot
  // start; the next call then tries again.
  static HttpClientRunner& GetStarted();

  // Appends the configured context to the pending queue and wakes the
  // transfer thread when it waits in its poll ("Failed to trigger wake: %s"
  // at WARN when that fails; the context then joins within the poll's 60 s).
  void enqueue(HttpContextPtr context);

  // The transfer thread's loop: perform, collect finished transfers, poll
  // (60 s at most; skipped while contexts are pending), add the pending
  // contexts. Returns once stop has asked it to, after completing every
  // transfer it still holds.
  void run();
  // Hands the context's handle to the multi handle; on failure completes it
  // at once with a negative outcome.
  void addHandle(const HttpContextPtr& context);
  // Completes the transfer of a finished handle (already removed from the
  // multi handle) and drops the handle's reference to its context.
  void finish(CURL* handle, int result);
  // Turns the result into httpCode, logs the outcome, frees the transfer's
  // resources and has the promise resolved, also when a step fails: with the
  // loop pass's other completions, once the pass has collected them.
  void complete(const HttpContextPtr& context, int result);

  ElasticThreadPool& completionPool() { return *completionPool_; }

  // Ends the transfer thread and joins it, then stops the completion pool
  // (which runs the completions already handed to it). Idempotent.
  void stop();

 private:
  struct MultiCleanup {
    void operator()(CURLM* multi) const noexcept;
  };
  struct ShareCleanup {
    void operator()(CURLSH* share) const noexcept;
  };

  HttpClientRunner();
  void start();
  // Turns the result into httpCode, logs the outcome and frees the
  // transfer's resources; the caller resolves the promise.
  void settle(HttpContext& ctx, int result);
  // On the transfer thread as it ends: completes every transfer and queued
  // context with CURLE_ABORTED_BY_CALLBACK.
  void abortAll();

  std::unique_ptr<CURLM, MultiCleanup> multi_;
  std::unique_ptr<CURLSH, ShareCleanup> share_;
  std::unique_ptr<ElasticThreadPool> completionPool_;
  std::thread thread_;
  std::atomic<bool> stopRequested_{false};
  std::mutex mutex_;
  std::deque<HttpContextPtr> pending_;  // guarded by mutex_
  bool stopped_ = false;                // guarded by mutex_; no transfer thread any more
  std::unordered_set<CURL*> active_;    // transfer thread only: handles in the multi handle
  // Set while the transfer thread is about to wait in (or waits in) its poll.
  std::atomic<bool> polling_{false};
  HttpCompletionBatch completed_;  // transfer thread only
};

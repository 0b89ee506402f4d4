// Test double of the transcode-session registry's tasks: a manual clock in
// microseconds on which delayed tasks wait until the test advances it, and a
// record of every GET with the clock's time. GETs can be held (to make a
// ping round overrun) and can also be sent for real, to a fake main server.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dlna_server/TranscodeSessionTasks.h"
#include "foundation/http/HttpClient.h"
#include "foundation/http/HttpHeaders.h"

class ManualSessionTasks final : public TranscodeSessionTasks {
 public:
  static constexpr int64_t kSecond = 1'000'000;

  struct Request {
    int64_t at;  // the manual clock when it was sent
    std::string url;
  };

  // `sendRequests`: each GET also goes out through the HTTP client.
  explicit ManualSessionTasks(bool sendRequests = false) : sendRequests_(sendRequests) {}

  void PostDelayed(Task task, int64_t delayUs) override {
    const std::lock_guard lock(mutex_);
    pending_.push_back(Pending{now_ + delayUs, sequence_++, std::move(task)});
  }

  void Get(const std::string& url) override {
    {
      std::unique_lock lock(mutex_);
      requests_.push_back(Request{now_, url});
      changed_.notify_all();
      changed_.wait(lock, [this] { return !holding_; });
    }
    if (sendRequests_) HttpClient::Get(url, 10, HttpHeaders());
  }

  // Moves the clock `us` forward, running on this thread each task that
  // falls due (also those posted meanwhile), in order of their due times.
  void advance(int64_t us) {
    int64_t target = 0;
    {
      const std::lock_guard lock(mutex_);
      target = now_ + us;
    }
    for (;;) {
      Task task;
      {
        const std::lock_guard lock(mutex_);
        const auto next = std::min_element(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
          return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
        });
        if (next == pending_.end() || next->due > target) {
          now_ = std::max(now_, target);
          return;
        }
        now_ = std::max(now_, next->due);
        task = std::move(next->task);
        pending_.erase(next);
      }
      task();
    }
  }

  // GETs wait from now on until releaseRequests().
  void holdRequests() {
    const std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void releaseRequests() {
    const std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }

  std::vector<Request> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  // The URLs of the requests whose URL contains `part`.
  std::vector<Request> requestsTo(const std::string& part) const {
    std::vector<Request> found;
    for (Request& request : requests()) {
      if (request.url.find(part) != std::string::npos) found.push_back(std::move(request));
    }
    return found;
  }
  size_t pendingCount() const {
    const std::lock_guard lock(mutex_);
    return pending_.size();
  }
  int64_t now() const {
    const std::lock_guard lock(mutex_);
    return now_;
  }

 private:
  struct Pending {
    int64_t due;
    uint64_t sequence;
    Task task;
  };

  const bool sendRequests_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int64_t now_ = 0;                // guarded by mutex_
  uint64_t sequence_ = 0;          // guarded by mutex_
  std::vector<Pending> pending_;   // guarded by mutex_
  std::vector<Request> requests_;  // guarded by mutex_
  bool holding_ = false;           // guarded by mutex_
};

// The transcode sessions that run: each is named by the session id that the
// client chose, answers ping and stop requests, and is stopped when neither
// a ping nor progress of its output has been seen for the idle limit.
//
// Threading: one thread (the server's) uses the registry and its sessions.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>

// One running conversion, as the server implements it.
class TranscodeSession {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~TranscodeSession() = default;
  // Ends the conversion and its response; calling it again does nothing.
  virtual void stop() = 0;
  // False once the conversion has ended (stopped, finished or its client gone).
  virtual bool running() const = 0;
  // When output last reached the client.
  virtual Clock::time_point lastProgress() const = 0;
};

class TranscodeSessions {
 public:
  using Clock = TranscodeSession::Clock;

  // At most `limit` sessions run at once; a session idle for longer than
  // `idleLimit` is stopped by stopIdle.
  TranscodeSessions(std::size_t limit, Clock::duration idleLimit) : limit_(limit), idleLimit_(idleLimit) {}

  // Whether a session `id` may start now: an earlier session of the same id
  // does not count (it is replaced), other running ones do.
  bool canStart(const std::string& id) const;
  // Registers `session` under `id`, stopping an earlier session of that id.
  void add(const std::string& id, std::shared_ptr<TranscodeSession> session, Clock::time_point now);
  // Keeps session `id` alive; false when there is none.
  bool ping(const std::string& id, Clock::time_point now);
  // Stops and forgets session `id`; false when there is none.
  bool stop(const std::string& id);
  // Stops and forgets every session idle for longer than the limit (ended
  // sessions are kept that long too, so late pings still find them).
  // Returns how many were stopped.
  std::size_t stopIdle(Clock::time_point now);
  void stopAll();

  std::size_t runningCount() const;
  std::size_t size() const { return sessions_.size(); }
  bool contains(const std::string& id) const { return sessions_.count(id) != 0; }

 private:
  struct Entry {
    std::shared_ptr<TranscodeSession> session;
    Clock::time_point lastPing;
  };

  const std::size_t limit_;
  const Clock::duration idleLimit_;
  std::map<std::string, Entry> sessions_;
};

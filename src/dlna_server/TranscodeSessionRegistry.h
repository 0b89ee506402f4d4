// The transcode sessions that the main servers run for bodies this server is
// sending. While at least one body of a session is open, the session is
// pinged on its main server every 30 seconds; 30 seconds after its last body
// closed it is stopped there, unless a new body of it opened meanwhile.
//
// Scheduled stops are never cancelled: each acquire and release changes the
// session's generation, and a stop runs only if the generation it was posted
// with is still current. One ping cycle runs while sessions exist (a cycle
// started when the registry fills again retires one still pending from
// before); a ping round still sending when the next one is due makes that
// next round skip its requests, so a slow main server never piles rounds up
// on the pool.
//
// Threading: every operation may be called from any thread. The state is
// guarded by one mutex, which is released before any request is sent, so a
// slow main server never blocks the callers of acquire and release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server_client/ServerConnection.h"

class TranscodeSessionTasks;

class TranscodeSessionRegistry : public std::enable_shared_from_this<TranscodeSessionRegistry> {
 public:
  // Between pings, and from a session's last close to its stop.
  static constexpr int64_t kSessionDelayUs = 30'000'000;

  // The process's registry on the pool "TMS GTP" and the HTTP client; made
  // on first use (thread-safe) and never destroyed.
  static const std::shared_ptr<TranscodeSessionRegistry>& GetSingleton();
  // A registry of its own on `tasks` (tests). Its posted tasks hold it only
  // weakly: once it is gone they do nothing.
  static std::shared_ptr<TranscodeSessionRegistry> Create(std::shared_ptr<TranscodeSessionTasks> tasks);

  // Only Create makes registries.
  class ConstructionKey {
    friend class TranscodeSessionRegistry;
    explicit ConstructionKey() = default;
  };
  TranscodeSessionRegistry(ConstructionKey, std::shared_ptr<TranscodeSessionTasks> tasks);
  TranscodeSessionRegistry(const TranscodeSessionRegistry&) = delete;
  TranscodeSessionRegistry& operator=(const TranscodeSessionRegistry&) = delete;

  // One more open body of `session`; the open bodies after the call (1 for a
  // new session). A new session keeps a copy of `server`, later acquires do
  // not change it. When the registry held no session before, the ping cycle
  // starts: the first ping round is due in 30 seconds.
  int32_t acquire(const std::string& session, const ServerConnection& server);
  // One body of `session` closed; the open bodies left, or -1 (and nothing
  // changes) when the session is not registered. At 0 the stop is posted for
  // 30 seconds later.
  int32_t release(const std::string& session);

  // The ping task of cycle `cycle`: pings every registered session, in id
  // order, one after the other, and posts itself again while sessions exist.
  // A round that finds the previous one still sending sends nothing; a task
  // of a retired cycle does nothing.
  void pingSessions(uint64_t cycle);
  // The stop task: when `session` is registered with `generation`, removes
  // it and sends its stop request; otherwise does nothing.
  void stopIfIdle(const std::string& session, int32_t generation);

  // Ping and stop URLs of a session on `server`: the server's base URL, the
  // transcoder path and the "session" parameter, and "X-Tarn-Token" when the
  // server has a token.
  static std::string PingUrl(const ServerConnection& server, const std::string& session);
  static std::string StopUrl(const ServerConnection& server, const std::string& session);

  // Observers for diagnostics and tests.
  size_t sessionCount() const;
  // The open bodies of `session`; empty when it is not registered.
  std::optional<int32_t> openBodies(const std::string& session) const;

 private:
  struct Session {
    int32_t streams = 1;     // bodies open now
    int32_t generation = 1;  // changed by every acquire and release
    ServerConnection server;
  };

  // Posts `task` to run on this registry after the session delay, if the
  // registry still exists then.
  void postDelayed(std::function<void(TranscodeSessionRegistry&)> task);
  // Posts the next ping round of cycle `cycle`. REQUIRES: mutex_ held.
  void postPing(uint64_t cycle);

  const std::shared_ptr<TranscodeSessionTasks> tasks_;
  mutable std::recursive_mutex mutex_;
  std::map<std::string, Session> sessions_;  // guarded by mutex_; ordered by byte comparison
  uint64_t pingCycle_ = 0;                   // guarded by mutex_; the current ping cycle
  bool pingRoundSending_ = false;            // guarded by mutex_
};

/*
 * Counts the open bodies of each transcode session, pings the sessions repeatedly and stops one
 * some time after its last body is released. acquire and release change the counts; later work
 * goes through postDelayed, which runs pingSessions and stopIfIdle. Posted tasks are not
 * cancelled: cycle and generation numbers let an outdated one see that it has been overtaken.
 * mutex_ guards the sessions, and requests go out after it is unlocked.
 */
#include "dlna_server/TranscodeSessionRegistry.h"

#include <utility>
#include <vector>

#include "dlna_server/TranscodeSessionTasks.h"
#include "foundation/logging/Log.h"
#include "foundation/threads/AtScopeExit.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/url/QueryString.h"
#include "server_client/TranscodeUrls.h"

namespace {

// `path` (which begins with "/") on the server's base URL, with the server's
// token when it has one.
std::string SessionUrl(const ServerConnection& server, const std::string& path) {
  std::string url = server.url;
  // Base URLs end with "/"; one that does not keeps the path's own.
  url += (!url.empty() && url.back() == '/') ? path.substr(1) : path;
  if (!server.accessToken.empty()) {
    QueryParameters token(url);
    token.set("X-Tarn-Token", server.accessToken);
    url += token.toString();
  }
  return url;
}

}  // namespace

const std::shared_ptr<TranscodeSessionRegistry>& TranscodeSessionRegistry::GetSingleton() {
  static NoDestructor<std::shared_ptr<TranscodeSessionRegistry>> registry(
      Create(MakePoolTranscodeSessionTasks()));
  return *registry;
}

std::shared_ptr<TranscodeSessionRegistry> TranscodeSessionRegistry::Create(
    std::shared_ptr<TranscodeSessionTasks> tasks) {
  // The object must be owned by a shared_ptr: postDelayed takes a weak_ptr from it, which would
  // otherwise be empty, and the tasks would do nothing.
  return std::make_shared<TranscodeSessionRegistry>(ConstructionKey(), std::move(tasks));
}

TranscodeSessionRegistry::TranscodeSessionRegistry(ConstructionKey, std::shared_ptr<TranscodeSessionTasks> tasks)
    : tasks_(std::move(tasks)) {}

std::string TranscodeSessionRegistry::PingUrl(const ServerConnection& server, const std::string& session) {
  return SessionUrl(server, TranscodePingUrl(session));
}

std::string TranscodeSessionRegistry::StopUrl(const ServerConnection& server, const std::string& session) {
  return SessionUrl(server, TranscodeStopUrl(session));
}

// The weak_ptr lets the registry go while a task waits; lock() then keeps it alive until the task
// ends. Callers hold mutex_ here and the tasks lock it themselves, so PostDelayed must not run a
// task before returning.
void TranscodeSessionRegistry::postDelayed(std::function<void(TranscodeSessionRegistry&)> task) {
  std::weak_ptr<TranscodeSessionRegistry> registry = weak_from_this();
  tasks_->PostDelayed(
      [registry = std::move(registry), task = std::move(task)] {
        if (const std::shared_ptr<TranscodeSessionRegistry> self = registry.lock()) task(*self);
      },
      kSessionDelayUs);
}

int32_t TranscodeSessionRegistry::acquire(const std::string& session, const ServerConnection& server) {
  const std::lock_guard lock(mutex_);
  if (const auto found = sessions_.find(session); found != sessions_.end()) {
    // Overtakes a stop that is still waiting: if release posted it with generation 6, this makes 7
    // and stopIfIdle leaves the session alone.
    ++found->second.generation;
    return ++found->second.streams;
  }
  sessions_.emplace(session, Session{.server = server});
  // The map was empty, so pings start afresh. A ping left from the earlier cycle, say 1, finds 2
  // in pingCycle_ and ends instead of running beside the new one.
  if (sessions_.size() == 1) postPing(++pingCycle_);
  return 1;
}

int32_t TranscodeSessionRegistry::release(const std::string& session) {
  const std::lock_guard lock(mutex_);
  const auto found = sessions_.find(session);
  if (found == sessions_.end()) return -1;
  Session& record = found->second;
  ++record.generation;
  if (--record.streams == 0) {
    // The session stays in the map, and is pinged, until the delay is over, so a body opened
    // meanwhile goes on with it.
    postDelayed([session, generation = record.generation](TranscodeSessionRegistry& self) {
      self.stopIfIdle(session, generation);
    });
  }
  return record.streams;
}

void TranscodeSessionRegistry::postPing(uint64_t cycle) {
  postDelayed([cycle](TranscodeSessionRegistry& self) { self.pingSessions(cycle); });
}

void TranscodeSessionRegistry::pingSessions(uint64_t cycle) {
  std::vector<std::string> urls;
  {
    const std::lock_guard lock(mutex_);
    if (sessions_.empty() || cycle != pingCycle_) return;
    // Posted before the check for a running round, so skipping a round does not end the pings.
    postPing(cycle);
    if (pingRoundSending_) {
      Log::Printf(LogLevel::Debug, "%s - previous ping round still running; skipping this one", "pingSessions");
      return;
    }
    urls.reserve(sessions_.size());
    for (const auto& [id, record] : sessions_) urls.push_back(PingUrl(record.server, id));
    pingRoundSending_ = true;
  }
  const AtScopeExit roundEnded([this] {
    const std::lock_guard lock(mutex_);
    pingRoundSending_ = false;
  });
  for (const std::string& url : urls) tasks_->Get(url);
}

void TranscodeSessionRegistry::stopIfIdle(const std::string& session, int32_t generation) {
  std::string url;
  {
    const std::lock_guard lock(mutex_);
    const auto found = sessions_.find(session);
    if (found == sessions_.end() || found->second.generation != generation) return;
    url = StopUrl(found->second.server, session);
    sessions_.erase(found);
  }
  tasks_->Get(url);
}

size_t TranscodeSessionRegistry::sessionCount() const {
  const std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::optional<int32_t> TranscodeSessionRegistry::openBodies(const std::string& session) const {
  const std::lock_guard lock(mutex_);
  const auto found = sessions_.find(session);
  // No value means an unknown session; 0 means one waiting for its delayed stop.
  if (found == sessions_.end()) return std::nullopt;
  return found->second.streams;
}

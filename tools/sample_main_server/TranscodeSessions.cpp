/*
 * Keeps the map from session id to conversion and asks the sessions themselves whether they run
 * and when they last made progress. Wherever a session is stopped, it leaves the map first,
 * because stop() may lead back into this registry; a local owner keeps it alive during the call.
 * add() does not check the limit, so a caller has to ask canStart() before.
 */
#include "sample_main_server/TranscodeSessions.h"

#include <algorithm>

bool TranscodeSessions::canStart(const std::string& id) const {
  std::size_t others = 0;
  for (const auto& [name, entry] : sessions_) {
    // Ended sessions may still be in the map but take no place: with a limit of 4, three running
    // others leave room.
    if (name != id && entry.session->running()) ++others;
  }
  return others < limit_;
}

void TranscodeSessions::add(const std::string& id, std::shared_ptr<TranscodeSession> session,
                            Clock::time_point now) {
  const auto found = sessions_.find(id);
  if (found != sessions_.end()) {
    // Take it out first: stop() may finish the old response, which looks itself up.
    const std::shared_ptr<TranscodeSession> earlier = std::move(found->second.session);
    sessions_.erase(found);
    earlier->stop();
  }
  sessions_[id] = Entry{std::move(session), now};
}

bool TranscodeSessions::ping(const std::string& id, Clock::time_point now) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return false;
  found->second.lastPing = now;
  return true;
}

bool TranscodeSessions::stop(const std::string& id) {
  const auto found = sessions_.find(id);
  if (found == sessions_.end()) return false;
  const std::shared_ptr<TranscodeSession> session = std::move(found->second.session);
  sessions_.erase(found);
  session->stop();
  return true;
}

std::size_t TranscodeSessions::stopIdle(Clock::time_point now) {
  std::size_t stopped = 0;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    // The later of the two signs of life counts, so a client that reads without pinging keeps its
    // session. Idle for exactly the limit still stays.
    const Clock::time_point active = std::max(it->second.lastPing, it->second.session->lastProgress());
    if (now - active <= idleLimit_) {
      ++it;
      continue;
    }
    const std::shared_ptr<TranscodeSession> session = std::move(it->second.session);
    it = sessions_.erase(it);
    session->stop();
    ++stopped;
  }
  return stopped;
}

void TranscodeSessions::stopAll() {
  std::map<std::string, Entry> sessions;
  // Empties the registry before the first stop(), so a call back into it cannot disturb this loop.
  sessions.swap(sessions_);
  for (auto& [id, entry] : sessions) entry.session->stop();
}

std::size_t TranscodeSessions::runningCount() const {
  return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(),
                                                [](const auto& entry) { return entry.second.session->running(); }));
}

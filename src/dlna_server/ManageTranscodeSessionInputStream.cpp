/*
 * Pairs one acquire of a transcode session in the constructor with one release in the destructor,
 * with `registry_` doubling as the sign that the acquire succeeded.
 */
#include "dlna_server/ManageTranscodeSessionInputStream.h"

#include <exception>
#include <utility>

#include "dlna_server/TranscodeSessionRegistry.h"
#include "foundation/logging/Log.h"

ManageTranscodeSessionInputStream::ManageTranscodeSessionInputStream(
    NPT_InputStreamReference wrapped, const ServerConnection& server, std::string session,
    std::shared_ptr<TranscodeSessionRegistry> registry)
    : ForwardingInputStream(std::move(wrapped)), server_(server), session_(std::move(session)) {
  try {
    registry_ = registry ? std::move(registry) : TranscodeSessionRegistry::GetSingleton();
    // Uses the members, since the `session` parameter has already been moved from.
    registry_->acquire(session_, server_);
  } catch (const std::exception& e) {
    // Keeps the destructor from releasing a session that was never acquired.
    registry_.reset();
    Log::Printf(LogLevel::Error, "%s - unable to register transcode session %s: %s",
                "ManageTranscodeSessionInputStream", session_.c_str(), e.what());
  }
}

ManageTranscodeSessionInputStream::~ManageTranscodeSessionInputStream() {
  if (!registry_) return;
  // An exception leaving a destructor would end the process, so it is caught and logged here.
  try {
    registry_->release(session_);
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "%s - unable to release transcode session %s: %s",
                "ManageTranscodeSessionInputStream", session_.c_str(), e.what());
  }
}

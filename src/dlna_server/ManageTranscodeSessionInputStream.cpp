#include "dlna_server/ManageTranscodeSessionInputStream.h"

#include <exception>
#include <utility>

#include "dlna_server/TranscodeSessionRegistry.h"
#include "foundation/logging/Log.h"

ManageTranscodeSessionInputStream::ManageTranscodeSessionInputStream(
    NPT_InputStreamReference wrapped, const ServerConnection& server, std::string session,
    std::shared_ptr<TranscodeSessionRegistry> registry)
    : wrapped_(std::move(wrapped)), server_(server), session_(std::move(session)) {
  try {
    registry_ = registry ? std::move(registry) : TranscodeSessionRegistry::GetSingleton();
    registry_->acquire(session_, server_);
  } catch (const std::exception& e) {
    registry_.reset();
    Log::Printf(LogLevel::Error, "%s - unable to register transcode session %s: %s",
                "ManageTranscodeSessionInputStream", session_.c_str(), e.what());
  }
}

ManageTranscodeSessionInputStream::~ManageTranscodeSessionInputStream() {
  if (!registry_) return;
  try {
    registry_->release(session_);
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "%s - unable to release transcode session %s: %s",
                "ManageTranscodeSessionInputStream", session_.c_str(), e.what());
  }
}

NPT_Result ManageTranscodeSessionInputStream::Load(std::string& buffer, NPT_Size maxRead) {
  return wrapped_->Load(buffer, maxRead);
}

NPT_Result ManageTranscodeSessionInputStream::Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead) {
  return wrapped_->Read(buffer, bytesToRead, bytesRead);
}

NPT_Result ManageTranscodeSessionInputStream::ReadFully(void* buffer, NPT_Size bytesToRead) {
  return wrapped_->ReadFully(buffer, bytesToRead);
}

NPT_Result ManageTranscodeSessionInputStream::Seek(NPT_Position offset) { return wrapped_->Seek(offset); }

NPT_Result ManageTranscodeSessionInputStream::Skip(NPT_Size count) { return wrapped_->Skip(count); }

NPT_Result ManageTranscodeSessionInputStream::Tell(NPT_Position& offset) { return wrapped_->Tell(offset); }

NPT_Result ManageTranscodeSessionInputStream::GetSize(NPT_LargeSize& size) { return wrapped_->GetSize(size); }

NPT_Result ManageTranscodeSessionInputStream::GetAvailable(NPT_LargeSize& available) {
  return wrapped_->GetAvailable(available);
}

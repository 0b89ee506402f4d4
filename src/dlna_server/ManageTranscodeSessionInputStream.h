// A link of a response body chain that keeps the main server's transcode
// session alive while the body is open: made, it registers one open body of
// the session with the registry; destroyed (when the HTTP server drops the
// chain, also after a transfer cut short), it deregisters it. Every stream
// operation is passed to the wrapped stream unchanged, errors included.
//
// Threading: as any input stream, one thread at a time; the registry calls
// are thread-safe.
#pragma once

#include <memory>
#include <string>

#include "kit/NPT_InputStream.h"
#include "server_client/ServerConnection.h"

class TranscodeSessionRegistry;

class ManageTranscodeSessionInputStream final : public NPT_InputStream {
 public:
  // Registers with `registry` (the process's by default). Never throws: a
  // registration that fails is logged and the body is served without it.
  // REQUIRES: `wrapped` is set.
  ManageTranscodeSessionInputStream(NPT_InputStreamReference wrapped, const ServerConnection& server,
                                    std::string session,
                                    std::shared_ptr<TranscodeSessionRegistry> registry = nullptr);
  // Deregisters the body; never throws.
  ~ManageTranscodeSessionInputStream() override;

  NPT_Result Load(std::string& buffer, NPT_Size maxRead = 0) override;
  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead = nullptr) override;
  NPT_Result ReadFully(void* buffer, NPT_Size bytesToRead) override;
  NPT_Result Seek(NPT_Position offset) override;
  NPT_Result Skip(NPT_Size count) override;
  NPT_Result Tell(NPT_Position& offset) override;
  NPT_Result GetSize(NPT_LargeSize& size) override;
  NPT_Result GetAvailable(NPT_LargeSize& available) override;

 private:
  const NPT_InputStreamReference wrapped_;
  const ServerConnection server_;
  const std::string session_;
  std::shared_ptr<TranscodeSessionRegistry> registry_;  // empty when registering failed
};

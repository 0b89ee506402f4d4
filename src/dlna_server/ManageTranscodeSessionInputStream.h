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

#include "dlna_server/ForwardingInputStream.h"
#include "server_client/ServerConnection.h"

class TranscodeSessionRegistry;

class ManageTranscodeSessionInputStream final : public ForwardingInputStream {
 public:
  // Registers with `registry` (the process's by default). Never throws: a
  // registration that fails is logged and the body is served without it.
  // REQUIRES: `wrapped` is set.
  ManageTranscodeSessionInputStream(NPT_InputStreamReference wrapped, const ServerConnection& server,
                                    std::string session,
                                    std::shared_ptr<TranscodeSessionRegistry> registry = nullptr);
  // Deregisters the body; never throws.
  ~ManageTranscodeSessionInputStream() override;

 private:
  const ServerConnection server_;
  const std::string session_;
  std::shared_ptr<TranscodeSessionRegistry> registry_;  // empty when registering failed
};

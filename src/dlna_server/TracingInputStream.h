// A diagnostic link of a response body chain: logs every call made on the
// body at VERBOSE, with its result, and the bytes read so far. Every call is
// passed to the wrapped stream and its result returned unchanged.
//
// Threading: as any input stream, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "dlna_server/ForwardingInputStream.h"

class TracingInputStream final : public ForwardingInputStream {
 public:
  // REQUIRES: `wrapped` is set.
  explicit TracingInputStream(NPT_InputStreamReference wrapped);
  ~TracingInputStream() override;

  NPT_Result Load(std::string& buffer, NPT_Size maxRead = 0) override;
  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead = nullptr) override;
  NPT_Result ReadFully(void* buffer, NPT_Size bytesToRead) override;
  NPT_Result Seek(NPT_Position offset) override;
  NPT_Result Skip(NPT_Size count) override;
  NPT_Result Tell(NPT_Position& offset) override;
  NPT_Result GetSize(NPT_LargeSize& size) override;
  NPT_Result GetAvailable(NPT_LargeSize& available) override;
  // Not supported: a traced body is read, so that every byte passes the
  // logged Read.
  NPT_Result SendTo(int socket, NPT_Size bytesToSend, NPT_Size* bytesSent = nullptr) override;

  // Bytes that successful reads gave so far.
  uint64_t total() const { return total_; }

 private:
  uint64_t total_ = 0;
};

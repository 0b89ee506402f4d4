// A conversion's body sent with exactly the length announced for it before
// the conversion ran (an estimate): the Content-Length the renderer was
// given is always met. A longer stream is cut at that length; one that ends
// cleanly before it is followed by zero bytes up to it, which players skip
// as junk after the last packet. A failing read is passed on as it is, so a
// broken stream still ends the transfer cut short.
//
// Threading: one thread at a time, as any input stream.
#pragma once

#include <cstdint>
#include <string>

#include "dlna_server/ForwardingInputStream.h"

class AnnouncedLengthInputStream final : public ForwardingInputStream {
 public:
  // REQUIRES: `wrapped` is set.
  AnnouncedLengthInputStream(NPT_InputStreamReference wrapped, uint64_t length);

  // NPT_ERROR_EOS once `length` bytes were given.
  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead = nullptr) override;
  // As Read while the wrapped stream sends itself and has bytes left; its
  // end and the zero bytes after it are left to Read (NPT_ERROR_NOT_SUPPORTED).
  NPT_Result SendTo(int socket, NPT_Size bytesToSend, NPT_Size* bytesSent = nullptr) override;
  // These read through Read, so that they see the same bytes.
  NPT_Result Load(std::string& buffer, NPT_Size maxRead = 0) override;
  NPT_Result ReadFully(void* buffer, NPT_Size bytesToRead) override;
  NPT_Result Skip(NPT_Size count) override;
  // Not supported: the body is sent once, from its start.
  NPT_Result Seek(NPT_Position offset) override;
  // The bytes given so far.
  NPT_Result Tell(NPT_Position& offset) override;
  NPT_Result GetSize(NPT_LargeSize& size) override;
  NPT_Result GetAvailable(NPT_LargeSize& available) override;

 private:
  const uint64_t length_;
  uint64_t given_ = 0;
  bool padding_ = false;  // the wrapped stream has ended
};

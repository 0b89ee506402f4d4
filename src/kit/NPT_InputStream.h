// The layer's pull stream: response bodies are chains of these, innermost
// first; the HTTP server reads the outermost one on the connection's task and
// releases the whole chain when the exchange ends.
//
// Threading: a stream is used by one thread at a time.
#pragma once

#include <string>

#include "kit/NptTypes.h"

class NPT_InputStream {
 public:
  NPT_InputStream() = default;
  virtual ~NPT_InputStream() = default;
  NPT_InputStream(const NPT_InputStream&) = delete;
  NPT_InputStream& operator=(const NPT_InputStream&) = delete;

  // Reads the rest of the stream, at most `maxRead` bytes (0: no limit), and
  // appends it to `buffer`. NPT_SUCCESS at the end of the stream, else the
  // failing Read's code (what was read stays in `buffer`);
  // NPT_ERROR_OUT_OF_RANGE when the stream holds more than `maxRead`.
  virtual NPT_Result Load(std::string& buffer, NPT_Size maxRead = 0);
  // Reads up to `bytesToRead` bytes. On success at least one byte was read
  // (when bytesToRead > 0) and `*bytesRead` (when given) holds the count; at
  // the end of the stream NPT_ERROR_EOS with a count of 0.
  virtual NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead = nullptr) = 0;
  // Reads exactly `bytesToRead` bytes; NPT_ERROR_EOS when the stream ends first.
  virtual NPT_Result ReadFully(void* buffer, NPT_Size bytesToRead);
  virtual NPT_Result Seek(NPT_Position offset) = 0;
  // Moves `count` bytes forward, reading and dropping them by default.
  virtual NPT_Result Skip(NPT_Size count);
  virtual NPT_Result Tell(NPT_Position& offset) = 0;
  virtual NPT_Result GetSize(NPT_LargeSize& size) = 0;
  virtual NPT_Result GetAvailable(NPT_LargeSize& available) = 0;
  // Sends up to `bytesToSend` bytes of the stream to the connected socket
  // `socket` (blocking, with its own send timeout) without handing them to
  // the caller: a body proxied from another connection moves from socket to
  // socket inside the kernel. Otherwise as Read, with `*bytesSent` the bytes
  // the socket took; a socket that fails or times out gives
  // NPT_ERROR_WRITE_FAILED (the stream cannot go on then). A stream that
  // cannot send itself answers NPT_ERROR_NOT_SUPPORTED with nothing sent,
  // and the caller reads it instead; so does this default.
  virtual NPT_Result SendTo(int socket, NPT_Size bytesToSend, NPT_Size* bytesSent = nullptr);
};

using NPT_InputStreamReference = NPT_Reference<NPT_InputStream>;

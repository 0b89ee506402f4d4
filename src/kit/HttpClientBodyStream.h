// The body of a response received by NPT_HttpClient, read straight off its
// connection: by Content-Length, through the chunked decoder, or up to the
// connection's end. A body that is not chunked can also be sent on to
// another socket without being read (SendTo). Releasing the stream closes
// the connection.
#pragma once

#include <memory>
#include <optional>

#include "kit/HttpChunkedDecoder.h"
#include "kit/HttpClientConnection.h"
#include "kit/NPT_InputStream.h"

class HttpClientBodyStream : public NPT_InputStream {
 public:
  enum class Framing { kNone, kLength, kChunked, kUntilClose };

  // `declaredLength`: the Content-Length given by the response, if any (also
  // for bodies that are not sent, such as the answer to HEAD).
  HttpClientBodyStream(std::unique_ptr<HttpClientConnection> connection, Framing framing, NPT_LargeSize length,
                       std::optional<NPT_LargeSize> declaredLength);

  // A body that ends before its length or its last chunk gives
  // NPT_ERROR_CONNECTION_ABORTED, never a clean end of stream.
  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead = nullptr) override;
  // As Read, the bytes going to `socket` (HttpClientConnection::SendTo);
  // NPT_ERROR_NOT_SUPPORTED for a chunked body and over TLS.
  NPT_Result SendTo(int socket, NPT_Size bytesToSend, NPT_Size* bytesSent = nullptr) override;
  NPT_Result Seek(NPT_Position offset) override;  // NPT_ERROR_NOT_SUPPORTED
  // The body bytes read so far.
  NPT_Result Tell(NPT_Position& offset) override;
  // The Content-Length; NPT_ERROR_NOT_SUPPORTED when the response gave none.
  NPT_Result GetSize(NPT_LargeSize& size) override;
  // Body bytes already received and not yet read (for a chunked body, the
  // undecoded bytes).
  NPT_Result GetAvailable(NPT_LargeSize& available) override;

 private:
  NPT_Result readChunked(char* output, size_t size, size_t& got);
  // Read and SendTo: up to `size` bytes of a body framed by its length or
  // its connection's end, taken by `take` (want, got) from the connection.
  template <typename Take>
  NPT_Result takeUnchunked(size_t size, size_t& got, Take take);

  std::unique_ptr<HttpClientConnection> connection_;
  Framing framing_;
  NPT_LargeSize remaining_;
  std::optional<NPT_LargeSize> declaredLength_;
  HttpChunkedDecoder decoder_;
  NPT_Position position_ = 0;
  bool finished_ = false;
};

/*
 * Hands out a response body from a connection so that the caller sees only body bytes, whatever
 * the framing. Read and SendTo share takeUnchunked, which does the length and end bookkeeping
 * around a lambda that moves the bytes, while chunked bodies are read through readChunked and the
 * decoder. Once finished_ is set, a Read of one byte or more answers NPT_ERROR_EOS without
 * touching the connection; position_ counts the bytes given out by either way.
 */
#include "kit/HttpClientBodyStream.h"

#include <algorithm>

HttpClientBodyStream::HttpClientBodyStream(std::unique_ptr<HttpClientConnection> connection, Framing framing,
                                           NPT_LargeSize length, std::optional<NPT_LargeSize> declaredLength)
    : connection_(std::move(connection)),
      framing_(framing),
      remaining_(length),
      declaredLength_(declaredLength),
      finished_(framing == Framing::kNone || (framing == Framing::kLength && length == 0)) {}

template <typename Take>
NPT_Result HttpClientBodyStream::takeUnchunked(size_t size, size_t& got, Take take) {
  got = 0;
  NPT_Result result = NPT_SUCCESS;
  if (framing_ == Framing::kLength) {
    // Capped so that bytes after the body stay on the connection. With 300 remaining and 1000
    // asked, 300 are wanted; if 200 come, 100 remain.
    result = take(static_cast<size_t>(std::min<NPT_LargeSize>(size, remaining_)), got);
    if (result == NPT_ERROR_EOS) result = NPT_ERROR_CONNECTION_ABORTED;
    // Counted on failure too, since a send may fail after passing on part of the bytes.
    remaining_ -= got;
    if (result == NPT_SUCCESS && remaining_ == 0) finished_ = true;
  } else {
    result = take(size, got);
    // Here the peer's close is the normal end of the body.
    if (result == NPT_ERROR_EOS) finished_ = true;
  }
  position_ += got;
  return result;
}

NPT_Result HttpClientBodyStream::Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (bytesToRead == 0) return NPT_SUCCESS;
  if (finished_) return NPT_ERROR_EOS;
  auto* output = static_cast<char*>(buffer);
  size_t got = 0;
  NPT_Result result = NPT_SUCCESS;
  if (framing_ == Framing::kChunked) {
    result = readChunked(output, bytesToRead, got);
    position_ += got;
  } else {
    result = takeUnchunked(bytesToRead, got, [&](size_t want, size_t& taken) {
      return connection_->ReadSome(output, want, taken);
    });
  }
  if (bytesRead) *bytesRead = static_cast<NPT_Size>(got);
  return result;
}

NPT_Result HttpClientBodyStream::SendTo(int socket, NPT_Size bytesToSend, NPT_Size* bytesSent) {
  if (bytesSent) *bytesSent = 0;
  if (framing_ == Framing::kChunked) return NPT_ERROR_NOT_SUPPORTED;
  if (bytesToSend == 0) return NPT_SUCCESS;
  if (finished_) return NPT_ERROR_EOS;
  size_t sent = 0;
  const NPT_Result result = takeUnchunked(bytesToSend, sent, [&](size_t want, size_t& taken) {
    return connection_->SendTo(socket, want, taken);
  });
  if (bytesSent) *bytesSent = static_cast<NPT_Size>(sent);
  return result;
}

NPT_Result HttpClientBodyStream::readChunked(char* output, size_t size, size_t& got) {
  got = 0;
  // Goes round until there is a body byte or an end, because the buffer may hold nothing but chunk
  // sizes and line ends.
  for (;;) {
    const std::string_view buffered = connection_->Buffered();
    if (!buffered.empty()) {
      size_t consumed = 0;
      const auto state = decoder_.Decode(buffered.data(), buffered.size(), output, size, consumed, got);
      connection_->Consume(consumed);
      if (state == HttpChunkedDecoder::State::kError) return NPT_ERROR_HTTP_INVALID_RESPONSE;
      if (state == HttpChunkedDecoder::State::kDone) {
        finished_ = true;
        // Data decoded together with the last chunk goes out first; finished_ makes the next Read
        // report the end.
        return got > 0 ? NPT_SUCCESS : NPT_ERROR_EOS;
      }
      if (got > 0) return NPT_SUCCESS;
    }
    const NPT_Result filled = connection_->Fill();
    if (filled == NPT_ERROR_EOS) return NPT_ERROR_CONNECTION_ABORTED;
    if (filled != NPT_SUCCESS) return filled;
  }
}

NPT_Result HttpClientBodyStream::Seek(NPT_Position) { return NPT_ERROR_NOT_SUPPORTED; }

NPT_Result HttpClientBodyStream::Tell(NPT_Position& offset) {
  offset = position_;
  return NPT_SUCCESS;
}

NPT_Result HttpClientBodyStream::GetSize(NPT_LargeSize& size) {
  if (!declaredLength_) {
    size = 0;
    return NPT_ERROR_NOT_SUPPORTED;
  }
  size = *declaredLength_;
  return NPT_SUCCESS;
}

NPT_Result HttpClientBodyStream::GetAvailable(NPT_LargeSize& available) {
  available = finished_ ? 0 : connection_->Buffered().size();
  // The buffer may hold bytes that lie past the body's end.
  if (framing_ == Framing::kLength) available = std::min(available, remaining_);
  return NPT_SUCCESS;
}

/*
 * Counts the bytes handed out against a fixed length and changes once, for good, from passing on
 * the wrapped stream to producing zeros. Read and SendTo share that count, so a transfer may move
 * between them without losing its place. Only Read makes the change; SendTo declines at that point
 * and leaves the rest to it. With a length of 1000, a stream of 900 bytes gains 100 zeros, and one
 * of 1200 loses its last 200.
 */
#include "dlna_server/AnnouncedLengthInputStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "foundation/logging/Log.h"

AnnouncedLengthInputStream::AnnouncedLengthInputStream(NPT_InputStreamReference wrapped, uint64_t length)
    : ForwardingInputStream(std::move(wrapped)), length_(length) {}

NPT_Result AnnouncedLengthInputStream::Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (given_ >= length_) return NPT_ERROR_EOS;
  // The minimum is taken in 64 bits and never exceeds `bytesToRead`, so the cast loses nothing.
  // With 900 of 1000 given and 4096 asked for, `want` is 100.
  const NPT_Size want = static_cast<NPT_Size>(std::min<uint64_t>(bytesToRead, length_ - given_));
  // A request for no bytes must return here: further down, a read that yields nothing is taken for
  // the end of the wrapped stream.
  if (want == 0) return NPT_SUCCESS;
  if (!padding_) {
    NPT_Size got = 0;
    const NPT_Result result = wrapped().Read(buffer, want, &got);
    if (result == NPT_SUCCESS && got > 0) {
      got = std::min(got, want);
      given_ += got;
      if (bytesRead) *bytesRead = got;
      return NPT_SUCCESS;
    }
    // Success with no bytes falls through as an end, just like NPT_ERROR_EOS. Other errors leave
    // `padding_` unset, so a failure is not covered up with zeros.
    if (result != NPT_SUCCESS && result != NPT_ERROR_EOS) return result;
    padding_ = true;
    Log::Printf(LogLevel::Debug, "Converted stream ended at %llu of its %llu estimated bytes; the rest is zero bytes",
                static_cast<unsigned long long>(given_), static_cast<unsigned long long>(length_));
  }
  std::memset(buffer, 0, want);
  given_ += want;
  if (bytesRead) *bytesRead = want;
  return NPT_SUCCESS;
}

NPT_Result AnnouncedLengthInputStream::SendTo(int socket, NPT_Size bytesToSend, NPT_Size* bytesSent) {
  if (bytesSent) *bytesSent = 0;
  if (given_ >= length_) return NPT_ERROR_EOS;
  if (padding_) return NPT_ERROR_NOT_SUPPORTED;
  const NPT_Size want = static_cast<NPT_Size>(std::min<uint64_t>(bytesToSend, length_ - given_));
  if (want == 0) return NPT_SUCCESS;
  NPT_Size sent = 0;
  const NPT_Result result = wrapped().SendTo(socket, want, &sent);
  // Passing the end on would stop the transfer short of the announced length. The next Read meets
  // the same end and starts the zeros.
  if (result == NPT_ERROR_EOS) return NPT_ERROR_NOT_SUPPORTED;
  // Counted even when `result` is an error, since those bytes have already been sent.
  given_ += std::min(sent, want);
  if (bytesSent) *bytesSent = std::min(sent, want);
  return result;
}

NPT_Result AnnouncedLengthInputStream::Load(std::string& buffer, NPT_Size maxRead) {
  // Names the base class explicitly so that the load goes through this class's Read and its byte
  // count.
  return NPT_InputStream::Load(buffer, maxRead);
}

NPT_Result AnnouncedLengthInputStream::ReadFully(void* buffer, NPT_Size bytesToRead) {
  return NPT_InputStream::ReadFully(buffer, bytesToRead);
}

NPT_Result AnnouncedLengthInputStream::Skip(NPT_Size count) { return NPT_InputStream::Skip(count); }

NPT_Result AnnouncedLengthInputStream::Seek(NPT_Position) { return NPT_ERROR_NOT_SUPPORTED; }

NPT_Result AnnouncedLengthInputStream::Tell(NPT_Position& offset) {
  offset = given_;
  return NPT_SUCCESS;
}

NPT_Result AnnouncedLengthInputStream::GetSize(NPT_LargeSize& size) {
  size = length_;
  return NPT_SUCCESS;
}

NPT_Result AnnouncedLengthInputStream::GetAvailable(NPT_LargeSize& available) {
  // Cannot wrap below zero, because both Read and SendTo cap what they add to `given_`.
  const uint64_t remaining = length_ - given_;
  if (padding_) {
    available = remaining;
    return NPT_SUCCESS;
  }
  const NPT_Result result = wrapped().GetAvailable(available);
  if (result == NPT_SUCCESS) available = std::min<uint64_t>(available, remaining);
  return result;
}

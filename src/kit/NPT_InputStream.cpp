/*
 * Builds whole-stream operations on the virtual Read: collecting the rest, reading an exact count
 * and skipping forward. They loop because one Read may give fewer bytes than asked, and they treat
 * a successful read of 0 bytes as the end, so a stream that gives nothing cannot keep them
 * looping.
 */
#include "kit/NPT_InputStream.h"

#include <algorithm>
#include <array>

NPT_Result NPT_InputStream::Load(std::string& buffer, NPT_Size maxRead) {
  std::array<char, 16384> chunk;
  NPT_LargeSize total = 0;
  for (;;) {
    NPT_Size want = chunk.size();
    // One byte beyond the limit tells a stream that is too long.
    if (maxRead != 0) want = static_cast<NPT_Size>(std::min<NPT_LargeSize>(want, maxRead - total + 1));
    NPT_Size got = 0;
    const NPT_Result result = Read(chunk.data(), want, &got);
    if (result == NPT_ERROR_EOS) return NPT_SUCCESS;
    if (result != NPT_SUCCESS) return result;
    if (got == 0) return NPT_SUCCESS;
    // `total` never passes maxRead, so the subtractions here and above cannot wrap.
    if (maxRead != 0 && total + got > maxRead) {
      buffer.append(chunk.data(), maxRead - total);
      return NPT_ERROR_OUT_OF_RANGE;
    }
    buffer.append(chunk.data(), got);
    total += got;
  }
}

NPT_Result NPT_InputStream::ReadFully(void* buffer, NPT_Size bytesToRead) {
  auto* out = static_cast<char*>(buffer);
  while (bytesToRead > 0) {
    NPT_Size got = 0;
    const NPT_Result result = Read(out, bytesToRead, &got);
    // Bytes read before a failure stay in `buffer` and the stream stays advanced.
    if (result != NPT_SUCCESS) return result;
    if (got == 0) return NPT_ERROR_EOS;
    out += got;
    bytesToRead -= got;
  }
  return NPT_SUCCESS;
}

NPT_Result NPT_InputStream::Skip(NPT_Size count) {
  std::array<char, 4096> sink;
  while (count > 0) {
    NPT_Size got = 0;
    const NPT_Result result = Read(sink.data(), std::min<NPT_Size>(count, sink.size()), &got);
    if (result != NPT_SUCCESS) return result;
    if (got == 0) return NPT_ERROR_EOS;
    count -= got;
  }
  return NPT_SUCCESS;
}

NPT_Result NPT_InputStream::SendTo(int, NPT_Size, NPT_Size* bytesSent) {
  if (bytesSent) *bytesSent = 0;
  return NPT_ERROR_NOT_SUPPORTED;
}

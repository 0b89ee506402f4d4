/*
 * Lets the wrapped stream carry out an operation first and then logs it with its result, so a line
 * appears after the call it tells of. The two helpers hand the result back, which lets their
 * callers end in one return. SendTo is the exception: it does not reach the wrapped stream, so the
 * body has to come through Read, where total_ grows.
 */
#include "dlna_server/TracingInputStream.h"

#include <utility>

#include "foundation/logging/Log.h"

namespace {

// "%s = %d, %llu" of Tell, GetSize and GetAvailable.
NPT_Result LogValueCall(const char* operation, NPT_Result result, uint64_t value) {
  Log::Printf(LogLevel::Verbose, "%s = %d, %llu", operation, result, static_cast<unsigned long long>(value));
  return result;
}

// "%s(%d) = %d" of Load, ReadFully and Skip.
NPT_Result LogCountCall(const char* operation, NPT_Size count, NPT_Result result) {
  Log::Printf(LogLevel::Verbose, "%s(%d) = %d", operation, static_cast<int>(count), result);
  return result;
}

}  // namespace

TracingInputStream::TracingInputStream(NPT_InputStreamReference wrapped) : ForwardingInputStream(std::move(wrapped)) {
  Log::Printf(LogLevel::Verbose, "Created TracingInputStream %p", static_cast<const void*>(this));
}

TracingInputStream::~TracingInputStream() {
  Log::Printf(LogLevel::Verbose, "Deleted TracingInputStream %p", static_cast<const void*>(this));
}

NPT_Result TracingInputStream::Load(std::string& buffer, NPT_Size maxRead) {
  return LogCountCall("Load", maxRead, wrapped().Load(buffer, maxRead));
}

NPT_Result TracingInputStream::Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead) {
  // A local count, so the log and total_ have it even when the caller passes no bytesRead; it
  // stays 0 if a failing read leaves it alone. Successful reads of 4096 and 1000 bytes log totals
  // of 4096 and 5096.
  NPT_Size got = 0;
  const NPT_Result result = wrapped().Read(buffer, bytesToRead, &got);
  if (result == NPT_SUCCESS) total_ += got;
  if (bytesRead) *bytesRead = got;
  Log::Printf(LogLevel::Verbose, "%s(%d) = %d, %d bytes read, totalling %lld", "Read", static_cast<int>(bytesToRead),
              result, static_cast<int>(got), static_cast<long long>(total_));
  return result;
}

NPT_Result TracingInputStream::ReadFully(void* buffer, NPT_Size bytesToRead) {
  return LogCountCall("ReadFully", bytesToRead, wrapped().ReadFully(buffer, bytesToRead));
}

NPT_Result TracingInputStream::Seek(NPT_Position offset) {
  const NPT_Result result = wrapped().Seek(offset);
  Log::Printf(LogLevel::Verbose, "%s(%llu) = %d", "Seek", static_cast<unsigned long long>(offset), result);
  return result;
}

NPT_Result TracingInputStream::Skip(NPT_Size count) {
  return LogCountCall("Skip", count, wrapped().Skip(count));
}

NPT_Result TracingInputStream::Tell(NPT_Position& offset) {
  // A statement of its own: within one argument list offset could be copied before Tell has filled
  // it, since C++ leaves that order open.
  const NPT_Result result = wrapped().Tell(offset);
  return LogValueCall("Tell", result, offset);
}

NPT_Result TracingInputStream::GetSize(NPT_LargeSize& size) {
  const NPT_Result result = wrapped().GetSize(size);
  return LogValueCall("GetSize", result, size);
}

NPT_Result TracingInputStream::GetAvailable(NPT_LargeSize& available) {
  const NPT_Result result = wrapped().GetAvailable(available);
  return LogValueCall("GetAvailable", result, available);
}

NPT_Result TracingInputStream::SendTo(int socket, NPT_Size bytesToSend, NPT_Size* bytesSent) {
  // Names the base class to pass over ForwardingInputStream, whose SendTo would let bytes go past
  // the logged Read.
  return NPT_InputStream::SendTo(socket, bytesToSend, bytesSent);
}

/*
 * Serves a string as a stream through one read position. Read and Seek keep position_ at or below
 * the data's size, which lets GetAvailable subtract without wrapping.
 */
#include "kit/NPT_MemoryStream.h"

#include <algorithm>
#include <cstring>

NPT_Result NPT_MemoryStream::Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  // Tested before the end, so a read of 0 bytes succeeds even there.
  if (bytesToRead == 0) return NPT_SUCCESS;
  if (position_ >= data_.size()) return NPT_ERROR_EOS;
  const size_t count = std::min<size_t>(bytesToRead, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, count);
  position_ += count;
  if (bytesRead) *bytesRead = static_cast<NPT_Size>(count);
  return NPT_SUCCESS;
}

NPT_Result NPT_MemoryStream::Seek(NPT_Position offset) {
  // The offset equal to the size is allowed; the next Read then gives NPT_ERROR_EOS.
  if (offset > data_.size()) return NPT_ERROR_OUT_OF_RANGE;
  position_ = static_cast<size_t>(offset);
  return NPT_SUCCESS;
}

NPT_Result NPT_MemoryStream::Tell(NPT_Position& offset) {
  offset = position_;
  return NPT_SUCCESS;
}

NPT_Result NPT_MemoryStream::GetSize(NPT_LargeSize& size) {
  size = data_.size();
  return NPT_SUCCESS;
}

NPT_Result NPT_MemoryStream::GetAvailable(NPT_LargeSize& available) {
  available = data_.size() - position_;
  return NPT_SUCCESS;
}

/*
 * Reads the pieces in order through a cursor kept in two forms: position_ counts from the start of
 * the text, piece_ and offset_ name the same place within the pieces. Read and Seek must change
 * both together.
 */
#include "kit/TextBlocksStream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

NPT_Result TextBlocksStream::Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead) {
  if (bytesRead) *bytesRead = 0;
  // A read of no bytes succeeds even at the end of the text.
  if (bytesToRead == 0) return NPT_SUCCESS;
  if (position_ >= text_.size()) return NPT_ERROR_EOS;
  const std::vector<std::string>& pieces = text_.pieces();
  auto* out = static_cast<char*>(buffer);
  std::size_t count = 0;
  while (count < bytesToRead && piece_ < pieces.size()) {
    const std::string& piece = pieces[piece_];
    const std::size_t take = std::min<std::size_t>(bytesToRead - count, piece.size() - offset_);
    std::memcpy(out + count, piece.data() + offset_, take);
    count += take;
    offset_ += take;
    // Moves on as soon as a piece is used up, so offset_ always lies inside piece_ or is 0 behind
    // the last one.
    if (offset_ == piece.size()) {
      ++piece_;
      offset_ = 0;
    }
  }
  position_ += count;
  if (bytesRead) *bytesRead = static_cast<NPT_Size>(count);
  return NPT_SUCCESS;
}

NPT_Result TextBlocksStream::Seek(NPT_Position offset) {
  if (offset > text_.size()) return NPT_ERROR_OUT_OF_RANGE;
  position_ = static_cast<std::size_t>(offset);
  // Walks from the front: with pieces of 1024 and 476 bytes, offset 1100 becomes piece 1, offset
  // 76.
  piece_ = 0;
  offset_ = position_;
  const std::vector<std::string>& pieces = text_.pieces();
  while (piece_ < pieces.size() && offset_ >= pieces[piece_].size()) offset_ -= pieces[piece_++].size();
  return NPT_SUCCESS;
}

NPT_Result TextBlocksStream::Tell(NPT_Position& offset) {
  offset = position_;
  return NPT_SUCCESS;
}

NPT_Result TextBlocksStream::GetSize(NPT_LargeSize& size) {
  size = text_.size();
  return NPT_SUCCESS;
}

NPT_Result TextBlocksStream::GetAvailable(NPT_LargeSize& available) {
  available = text_.size() - position_;
  return NPT_SUCCESS;
}

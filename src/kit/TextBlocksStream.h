// An input stream over a TextBlocks text, read piece by piece where it is
// held: a long SOAP answer goes out without being gathered into one buffer.
//
// Threading: as any input stream, one thread at a time.
#pragma once

#include <cstddef>
#include <utility>

#include "kit/NPT_InputStream.h"
#include "kit/TextBlocks.h"

class TextBlocksStream : public NPT_InputStream {
 public:
  explicit TextBlocksStream(TextBlocks text) : text_(std::move(text)) {}

  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead = nullptr) override;
  // Offsets beyond the end are refused with NPT_ERROR_OUT_OF_RANGE.
  NPT_Result Seek(NPT_Position offset) override;
  NPT_Result Tell(NPT_Position& offset) override;
  NPT_Result GetSize(NPT_LargeSize& size) override;
  NPT_Result GetAvailable(NPT_LargeSize& available) override;

  // The whole text while none of it is read (or sought past), else null:
  // the HTTP server then sends the pieces from where they are held.
  const TextBlocks* WholeUnread() const { return position_ == 0 ? &text_ : nullptr; }

 private:
  const TextBlocks text_;
  std::size_t position_ = 0;  // in the whole text
  std::size_t piece_ = 0;     // the piece holding position_
  std::size_t offset_ = 0;    // position_ within that piece
};

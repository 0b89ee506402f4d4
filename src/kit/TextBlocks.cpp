/*
 * Keeps size_ equal to the summed lengths of the pieces and never stores an empty piece, which
 * readers can rely on.
 */
#include "kit/TextBlocks.h"

#include <algorithm>
#include <utility>

TextBlocks::TextBlocks(std::string whole) {
  size_ = whole.size();
  if (!whole.empty()) pieces_.push_back(std::move(whole));
}

void TextBlocks::append(std::string_view text) {
  size_ += text.size();
  while (!text.empty()) {
    if (pieces_.empty() || pieces_.back().size() == pieces_.back().capacity()) {
      pieces_.emplace_back().reserve(kBlockSize);
    }
    std::string& last = pieces_.back();
    // Goes by the real capacity, which may exceed kBlockSize. With pieces of exactly 1024 bytes,
    // 1500 bytes appended to an empty text become pieces of 1024 and 476.
    const std::size_t count = std::min(text.size(), last.capacity() - last.size());
    last.append(text.substr(0, count));
    text.remove_prefix(count);
  }
}

void TextBlocks::appendPiece(std::string piece) {
  if (piece.empty()) return;
  size_ += piece.size();
  pieces_.push_back(std::move(piece));
}

void TextBlocks::prepend(std::string text) {
  if (text.empty()) return;
  size_ += text.size();
  // Shifts the string objects, not the long texts they hold.
  pieces_.insert(pieces_.begin(), std::move(text));
}

std::string TextBlocks::takeString() {
  std::string whole;
  if (pieces_.size() == 1) {
    whole = std::move(pieces_.front());
  } else {
    whole.reserve(size_);
    for (const std::string& piece : pieces_) whole += piece;
  }
  pieces_.clear();
  size_ = 0;
  return whole;
}

// Text held as a row of pieces instead of one string: appended text fills
// pieces of kBlockSize bytes, and a finished text taken over whole (a
// document, a head written in front) becomes a piece as it is. Nothing
// written is ever moved or copied to make room.
//
// A long answer written this way fits in the small free places that the
// objects freed while it is written leave in the heap; one string of its
// size would need new memory of its full size (twice that while it grows).
//
// Threading: none; one owner at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TextBlocks {
 public:
  // Small enough to fit the gaps a freed tree of small objects leaves.
  static constexpr std::size_t kBlockSize = 1024;

  TextBlocks() = default;
  // The text of `whole`, kept as its one piece (its buffer is not copied).
  explicit TextBlocks(std::string whole);

  // Appends `text`: into the free room of the last piece, then into new
  // pieces of kBlockSize.
  void append(std::string_view text);
  // Takes `piece` over as the next piece, its buffer as it is (a writer
  // that fills pieces of its own hands them over without a copy); later
  // appends fill its free room.
  void appendPiece(std::string piece);
  // Puts `text` in front of everything, as a piece of its own.
  void prepend(std::string text);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The pieces in order; their concatenation is the text.
  const std::vector<std::string>& pieces() const { return pieces_; }

  // The text as one string, leaving this empty: a text of one piece gives
  // that piece's own buffer.
  std::string takeString();

 private:
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
};

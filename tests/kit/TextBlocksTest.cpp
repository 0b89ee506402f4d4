#include "kit/TextBlocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Text of `size` bytes that shows where any byte came from.
std::string NumberedText(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ',';
  text.resize(size);
  return text;
}

std::string Joined(const TextBlocks& blocks) {
  std::string joined;
  for (const std::string& piece : blocks.pieces()) joined += piece;
  return joined;
}

// Appended in steps of every size around the block size, the pieces hold
// the text in order, none of them empty or larger than a block, and no
// piece's bytes move once written.
TEST(TextBlocksTest, AppendedTextStaysInOrderInPiecesThatNeverMove) {
  constexpr std::size_t kBlock = TextBlocks::kBlockSize;
  for (const std::size_t step : {std::size_t{1}, std::size_t{7}, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + 5}) {
    SCOPED_TRACE(step);
    const std::string text = NumberedText(20 * kBlock + 3);
    TextBlocks blocks;
    std::vector<const char*> firstBytes;
    for (std::size_t at = 0; at < text.size(); at += step) {
      blocks.append(std::string_view(text).substr(at, step));
      for (std::size_t i = 0; i < firstBytes.size(); ++i) ASSERT_EQ(blocks.pieces()[i].data(), firstBytes[i]);
      while (firstBytes.size() < blocks.pieces().size()) firstBytes.push_back(blocks.pieces()[firstBytes.size()].data());
    }
    EXPECT_EQ(blocks.size(), text.size());
    EXPECT_EQ(Joined(blocks), text);
    for (const std::string& piece : blocks.pieces()) {
      EXPECT_FALSE(piece.empty());
      EXPECT_LE(piece.capacity(), kBlock + 15);
    }
  }
}

TEST(TextBlocksTest, WholeTextsKeepTheirBuffers) {
  std::string whole = NumberedText(5000);
  const std::string copy = whole;
  const char* const buffer = whole.data();
  TextBlocks blocks(std::move(whole));
  ASSERT_EQ(blocks.pieces().size(), 1u);
  EXPECT_EQ(blocks.pieces().front().data(), buffer);
  const std::string taken = blocks.takeString();
  EXPECT_EQ(taken.data(), buffer);
  EXPECT_EQ(taken, copy);
  EXPECT_TRUE(blocks.empty());
  EXPECT_TRUE(blocks.pieces().empty());

  // A head in front of blocks: the text reads in order, gathered on request.
  TextBlocks answer;
  answer.append(NumberedText(3000));
  answer.prepend("<head>");
  answer.prepend("");
  answer.append("</tail>");
  EXPECT_EQ(answer.size(), 3013u);
  EXPECT_EQ(answer.pieces().front(), "<head>");
  EXPECT_EQ(answer.takeString(), "<head>" + NumberedText(3000) + "</tail>");
  EXPECT_EQ(TextBlocks(std::string()).pieces().size(), 0u);

  // A piece handed over whole keeps its buffer, and what follows fills its
  // free room first.
  TextBlocks handed;
  handed.append("<a>");
  std::string piece = NumberedText(100);
  piece.reserve(4000);
  const char* const pieceBuffer = piece.data();
  handed.appendPiece(std::move(piece));
  handed.appendPiece(std::string());
  handed.append(NumberedText(3000));
  ASSERT_EQ(handed.pieces().size(), 2u);
  EXPECT_EQ(handed.pieces()[1].data(), pieceBuffer);
  EXPECT_EQ(handed.size(), 3103u);
  EXPECT_EQ(handed.takeString(), "<a>" + NumberedText(100) + NumberedText(3000));
}

}  // namespace

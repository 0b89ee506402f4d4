#include "kit/TextBlocksStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A text of many pieces: a head of its own, then blocks.
TextBlocks ManyPieces(std::string& text) {
  text.clear();
  for (int i = 0; text.size() < 5 * TextBlocks::kBlockSize + 100; ++i) text += "<item id=\"" + std::to_string(i) + "\"/>";
  TextBlocks blocks;
  blocks.append(text.substr(40));
  blocks.prepend(text.substr(0, 40));
  return blocks;
}

// Whatever the read size, the stream gives the text byte for byte and then
// the end; its size and what is left are known throughout.
TEST(TextBlocksStreamTest, ReadsTheWholeTextInAnyReadSize) {
  std::string text;
  for (const NPT_Size readSize : {1u, 7u, 1023u, 1024u, 1025u, 65536u}) {
    SCOPED_TRACE(readSize);
    TextBlocksStream stream(ManyPieces(text));
    NPT_LargeSize size = 0;
    ASSERT_EQ(stream.GetSize(size), NPT_SUCCESS);
    EXPECT_EQ(size, text.size());
    std::string read;
    std::vector<char> buffer(readSize);
    for (;;) {
      NPT_LargeSize available = 0;
      ASSERT_EQ(stream.GetAvailable(available), NPT_SUCCESS);
      ASSERT_EQ(available, text.size() - read.size());
      NPT_Size got = 0;
      const NPT_Result result = stream.Read(buffer.data(), readSize, &got);
      if (result == NPT_ERROR_EOS) break;
      ASSERT_EQ(result, NPT_SUCCESS);
      ASSERT_GT(got, 0u);
      ASSERT_LE(got, readSize);
      read.append(buffer.data(), got);
    }
    EXPECT_EQ(read, text);
  }
}

// Seeking to any offset (piece boundaries included) reads on from there;
// beyond the end is refused and leaves the position as it was.
TEST(TextBlocksStreamTest, SeeksToEveryKindOfOffset) {
  std::string text;
  TextBlocksStream stream(ManyPieces(text));
  const std::size_t block = TextBlocks::kBlockSize;
  for (const std::size_t offset : {std::size_t{0}, std::size_t{39}, std::size_t{40}, std::size_t{41}, 40 + block - 1,
                                   40 + block, 40 + 3 * block + 17, text.size() - 1, text.size()}) {
    SCOPED_TRACE(offset);
    ASSERT_EQ(stream.Seek(offset), NPT_SUCCESS);
    NPT_Position position = 0;
    ASSERT_EQ(stream.Tell(position), NPT_SUCCESS);
    EXPECT_EQ(position, offset);
    std::string rest;
    ASSERT_EQ(stream.Load(rest), NPT_SUCCESS);
    EXPECT_EQ(rest, text.substr(offset));
  }
  ASSERT_EQ(stream.Seek(5), NPT_SUCCESS);
  EXPECT_EQ(stream.Seek(text.size() + 1), NPT_ERROR_OUT_OF_RANGE);
  NPT_Position position = 0;
  ASSERT_EQ(stream.Tell(position), NPT_SUCCESS);
  EXPECT_EQ(position, 5u);
}

}  // namespace

/*
 * Runs a table of container names and picture sizes through ImageDlnaProfile and compares the
 * profile names, with sizes on both sides of each limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dlna_server/ImageDlnaProfile.h"
#include "foundation/media/Resolution.h"

namespace {

struct ImageProfileCase {
  std::string container;
  Resolution size;
  std::string expected;
};

TEST(ImageDlnaProfileTest, NamesFormatAndSizeClass) {
  // Both sides have to fit a class: 160x160 is still JPEG_TN, while 161x160 moves on to JPEG_SM.
  // Icon names need the exact size, as -5x100 lies within 120x120 yet gives JPEG_TN. A zero side
  // counts as unknown and gives the largest class.
  const std::vector<ImageProfileCase> cases = {
      {"jpeg", {512, 512}, "JPEG_MED"},
      {"jpeg", {48, 48}, "JPEG_SM_ICO"},
      {"jpeg", {120, 120}, "JPEG_LRG_ICO"},
      {"jpeg", {160, 120}, "JPEG_TN"},
      {"jpeg", {160, 160}, "JPEG_TN"},
      {"jpeg", {161, 160}, "JPEG_SM"},
      {"jpeg", {640, 480}, "JPEG_SM"},
      {"jpeg", {640, 481}, "JPEG_MED"},
      {"jpeg", {1024, 768}, "JPEG_MED"},
      {"jpeg", {1025, 768}, "JPEG_LRG"},
      {"jpeg", {0, 120}, "JPEG_LRG"},
      {"jpeg", {48, 0}, "JPEG_LRG"},
      {"jpeg", {-5, 100}, "JPEG_TN"},
      {"JPEG", {256, 256}, "JPEG_SM"},
      {"png", {48, 48}, "PNG_SM_ICO"},
      {"Gif", {2000, 100}, "GIF_LRG"},
      {"tiff", {320, 240}, "TIFF_SM"},
      {"bmp", {48, 48}, ""},
      {"bmp", {0, 0}, ""},
      {"jpg", {512, 512}, ""},
      {"", {512, 512}, ""},
  };
  for (const ImageProfileCase& c : cases) {
    EXPECT_EQ(ImageDlnaProfile(c.container, c.size), c.expected)
        << c.container << " " << c.size.width << "x" << c.size.height;
  }
}

}  // namespace

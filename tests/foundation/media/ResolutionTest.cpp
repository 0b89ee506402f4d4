/*
 * Checks a width and height pair: reading and writing it as text, scaling it, and comparing it. A
 * resolution is valid only when both sides are above zero, and much of what is tested here is how
 * the operations treat one that is not. Scaling to an aspect changes the object in place, whereas
 * fitting into a bound returns a new value. Ordering goes by area but equality by the two sides,
 * so the two can disagree.
 */
#include "foundation/media/Resolution.h"

#include <gtest/gtest.h>

#include <ostream>

// The test library finds this by argument lookup, so it must stand in Resolution's own namespace
// and not in the unnamed one below. It prints the raw sides because toString is empty for an
// invalid resolution, which would hide the numbers in a failure.
void PrintTo(const Resolution& r, std::ostream* os) { *os << r.width << "x" << r.height; }

namespace {

// The separator may be 'x' or ':', and either number may carry a plus sign. The largest 32-bit
// value is still accepted.
TEST(ResolutionTest, ParseAcceptsTwoPositiveNumbers) {
  struct Case {
    const char* text;
    Resolution expected;
  };
  const Case cases[] = {
      {"1920x1080", {1920, 1080}},
      {"1920:1080", {1920, 1080}},
      {"+1920x1080", {1920, 1080}},
      {"1x+1", {1, 1}},
      {"2147483647x2147483647", {2147483647, 2147483647}},
  };
  for (const Case& c : cases) {
    Resolution r;
    EXPECT_TRUE(r.parse(c.text)) << c.text;
    EXPECT_EQ(r, c.expected) << c.text;
  }
}

// Starting from 640x480 shows that nothing is half written: "1920x" has a good first number, yet
// the width stays 640. "2147483648x1" is one above the 32-bit limit, and "1920x:1080" has two
// separators.
TEST(ResolutionTest, ParseRefusesAndLeavesValueUnchanged) {
  const char* const texts[] = {
      "1920X1080", "1920x",      "x1080",        "1920xx1080", "1920x:1080", "0x1080",    "-1x1080",
      "1920x0",    "1920 x 1080", " 1920x1080",  "1920x1080 ", "1920x1080x2", "abc",      "",
      "x",         "1920x-5",    "2147483648x1", "1920x1080.0", "0x10x20",    "+-1x1",    "1e3x1",
  };
  for (const char* text : texts) {
    Resolution r{640, 480};
    EXPECT_FALSE(r.parse(text)) << text;
    EXPECT_EQ(r, Resolution(640, 480)) << text;
  }
}

TEST(ResolutionTest, ToStringOnlyForValidResolutions) {
  EXPECT_EQ(Resolution(720, 480).toString(), "720x480");
  EXPECT_EQ(Resolution::Size1920x1080.toString(), "1920x1080");
  EXPECT_EQ(Resolution(0, 1080).toString(), "");
  EXPECT_EQ(Resolution(1920, -1).toString(), "");
  EXPECT_EQ(Resolution().toString(), "");
}

TEST(ResolutionTest, StandardSizes) {
  EXPECT_EQ(Resolution::Size1920x1080, Resolution(1920, 1080));
  EXPECT_EQ(Resolution::Size1280x720, Resolution(1280, 720));
  EXPECT_EQ(Resolution::Size720x480, Resolution(720, 480));
  EXPECT_EQ(Resolution::Size480x320, Resolution(480, 320));
  EXPECT_EQ(Resolution::Size320x240, Resolution(320, 240));
}

TEST(ResolutionTest, AreaNeverOverflowsAndIsZeroWhenInvalid) {
  // The area needs 64 bits: 2147483647 squared is 4611686014132420609. One factor is widened
  // first, because the product of two ints would overflow.
  EXPECT_EQ(Resolution(2147483647, 2147483647).area(), int64_t{2147483647} * 2147483647);
  // Two negative sides would multiply to a positive 25, so the sides have to be checked before the
  // product is used.
  EXPECT_EQ(Resolution(-5, -5).area(), 0);
  EXPECT_EQ(Resolution(5, 0).area(), 0);
}

// The target ratio is the bound's ratio times the sample aspect. The bound gives only a shape, not
// a limit, so a result may be larger than it.
struct ScaleCase {
  Resolution start;
  Resolution bound;
  Resolution sampleAspect;
  bool grow;
  Resolution expected;
};

void PrintTo(const ScaleCase& c, std::ostream* os) {
  *os << c.start.width << "x" << c.start.height << " to " << c.bound.width << "x" << c.bound.height << " sar "
      << c.sampleAspect.width << ":" << c.sampleAspect.height << (c.grow ? " grow" : " shrink");
}

class ResolutionScaleTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(ResolutionScaleTest, ScaleToAspect) {
  const ScaleCase& c = GetParam();
  Resolution r = c.start;
  // Works in place, hence the copy: the parameter itself is const.
  r.scaleToAspect(c.bound, c.sampleAspect, c.grow);
  EXPECT_EQ(r, c.expected);
}

// For 720x576 with 16:11 the target ratio is 720*16 / (576*11), about 1.818. Growing gives a width
// of 576 * 1.818, rounded to 1047; shrinking gives a height of 720 / 1.818 = 396. Results are
// rounded to the nearest whole number, halves upward: 1000x1000 to 16:9 gives a width of 1777.8,
// so 1778, or a height of 562.5, so 563.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolutionScaleTest,
    testing::Values(
        // Anamorphic PAL: the short side grows, or the long side shrinks.
        ScaleCase{{720, 576}, {720, 576}, {16, 11}, true, {1047, 576}},
        ScaleCase{{720, 576}, {720, 576}, {16, 11}, false, {720, 396}},
        // An invalid sample aspect acts as 1:1.
        ScaleCase{{1000, 1000}, {1920, 1080}, {0, 1}, true, {1778, 1000}},
        ScaleCase{{1000, 1000}, {1920, 1080}, {-4, 3}, true, {1778, 1000}},
        ScaleCase{{1000, 1000}, {1920, 1080}, {1, 1}, false, {1000, 563}},
        // Already of the bound's aspect: unchanged.
        ScaleCase{{1280, 720}, {1920, 1080}, {1, 1}, true, {1280, 720}},
        // A side of 0 or less on either resolution: nothing changes.
        ScaleCase{{0, 576}, {720, 576}, {16, 11}, true, {0, 576}},
        ScaleCase{{720, 0}, {720, 576}, {16, 11}, true, {720, 0}},
        ScaleCase{{720, 576}, {0, 576}, {16, 11}, true, {720, 576}},
        ScaleCase{{720, 576}, {720, -1}, {16, 11}, false, {720, 576}},
        // A candidate beyond the 32-bit range stays at the largest side.
        ScaleCase{{2, 2147483647}, {2147483647, 1}, {1, 1}, true, {2147483647, 2147483647}}));

struct FitCase {
  Resolution start;
  Resolution bound;
  Resolution expected;
};

void PrintTo(const FitCase& c, std::ostream* os) {
  *os << c.start.width << "x" << c.start.height << " into " << c.bound.width << "x" << c.bound.height;
}

class ResolutionFitTest : public testing::TestWithParam<FitCase> {};

TEST_P(ResolutionFitTest, FitWithin) {
  const FitCase& c = GetParam();
  // Const, so fitWithin must return its result instead of changing the object, unlike
  // scaleToAspect.
  const Resolution start = c.start;
  EXPECT_EQ(start.fitWithin(c.bound), c.expected);
  EXPECT_EQ(start, c.start);
}

// The bound is turned to match the picture, then the side that is tighter decides the scale.
// 1081x607 becomes 640 wide, and 607 * 640 / 1081 = 359.4 is cut to 359 and raised to the even
// 360. For 1001x1000 the height decides: 480 high, and a width of 480.48 cut to 480.
INSTANTIATE_TEST_SUITE_P(Cases, ResolutionFitTest,
                         testing::Values(
                             // The bound is taken in either orientation.
                             FitCase{{4000, 3000}, {1024, 768}, {1024, 768}},
                             FitCase{{3000, 4000}, {1024, 768}, {768, 1024}},
                             FitCase{{4000, 3000}, {768, 1024}, {1024, 768}},
                             // The computed side is truncated, then made even.
                             FitCase{{4000, 100}, {640, 480}, {640, 16}},
                             FitCase{{1081, 607}, {640, 480}, {640, 360}},
                             FitCase{{1001, 1000}, {640, 480}, {480, 480}},
                             FitCase{{1000, 1000}, {640, 480}, {480, 480}},
                             // An invalid bound or an invalid resolution is returned unchanged.
                             FitCase{{4000, 3000}, {0, 768}, {4000, 3000}},
                             FitCase{{0, 3000}, {1024, 768}, {0, 3000}},
                             FitCase{{4000, 0}, {1024, 768}, {4000, 0}},
                             FitCase{{-4, -3}, {1024, 768}, {-4, -3}}));

// Width is compared with width and height with height, without turning the bound as fitWithin
// does. 1080x1920 therefore fails against 1920x1080, while an equal size passes.
TEST(ResolutionTest, FitsWithinNeedsBothValidAndNoLargerSide) {
  EXPECT_TRUE(Resolution(1280, 720).fitsWithin(Resolution::Size1920x1080));
  EXPECT_TRUE(Resolution::Size1920x1080.fitsWithin(Resolution::Size1920x1080));
  EXPECT_FALSE(Resolution(1080, 1920).fitsWithin(Resolution::Size1920x1080));
  EXPECT_FALSE(Resolution(0, 720).fitsWithin(Resolution::Size1920x1080));
  EXPECT_FALSE(Resolution(1280, 720).fitsWithin(Resolution(1920, 0)));
}

// Both orientations have an area of 2073600, so neither is less, >= holds both ways, and still
// they are not equal. Code that sorts by < must not take "neither is less" to mean the same
// resolution.
TEST(ResolutionTest, OrderingIsByAreaAndEqualityBySides) {
  const Resolution landscape{1920, 1080};
  const Resolution portrait{1080, 1920};
  EXPECT_FALSE(landscape < portrait);
  EXPECT_FALSE(landscape > portrait);
  EXPECT_TRUE(landscape >= portrait);
  EXPECT_TRUE(portrait >= landscape);
  EXPECT_NE(landscape, portrait);

  EXPECT_TRUE(Resolution::Size1280x720 < Resolution::Size1920x1080);
  EXPECT_TRUE(Resolution::Size1920x1080 > Resolution::Size1280x720);
  EXPECT_FALSE(Resolution::Size1280x720 >= Resolution::Size1920x1080);
  // Invalid resolutions have area 0 but compare equal only by their numbers.
  EXPECT_TRUE(Resolution(0, 5) < Resolution(1, 1));
  EXPECT_EQ(Resolution(), Resolution(0, 0));
  EXPECT_NE(Resolution(-1, 5), Resolution(0, 5));
  // Both areas count as 0, so >= holds although the sides differ.
  EXPECT_TRUE(Resolution(-1, 5) >= Resolution(0, 5));
}

// The first is returned only when it is valid and the second is either invalid or larger in area.
// In the remaining cases the second wins, so swapping the arguments can change the answer on a
// tie.
TEST(ResolutionTest, SmallerResolutionPrefersTheValidSmallerOne) {
  struct Case {
    Resolution a;
    Resolution b;
    Resolution expected;
  };
  const Case cases[] = {
      {{0, 0}, {1280, 720}, {1280, 720}},
      {{1920, 1080}, {0, 0}, {1920, 1080}},
      {{1280, 720}, {1920, 1080}, {1280, 720}},
      {{1920, 1080}, {1280, 720}, {1280, 720}},
      {{1280, 720}, {720, 1280}, {720, 1280}},  // equal areas: the second
      {{0, 0}, {-1, 5}, {-1, 5}},               // neither valid: the second
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmallerResolution(c.a, c.b), c.expected) << c.a.toString() << " / " << c.b.toString();
  }
}

}  // namespace

// A width and a height in pixels: the size value that media decisions, client
// profiles, transcode URLs and photo resources pass around.
//
// A resolution is valid when both sides are greater than 0; an invalid one
// has area 0. Ordering compares areas, equality compares both sides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Resolution {
  int32_t width = 0;
  int32_t height = 0;

  constexpr Resolution() = default;
  constexpr Resolution(int32_t w, int32_t h) : width(w), height(h) {}

  // The standard sizes that preferences and profiles name.
  static const Resolution Size1920x1080;
  static const Resolution Size1280x720;
  static const Resolution Size720x480;
  static const Resolution Size480x320;
  static const Resolution Size320x240;

  bool isValid() const { return width > 0 && height > 0; }
  // width x height when valid, else 0; never overflows.
  int64_t area() const { return isValid() ? int64_t{width} * height : 0; }

  // Reads "<w>x<h>" or "<w>:<h>" (lower-case x only): exactly two pieces, each
  // a whole signed 32-bit decimal number (optional sign, no spaces) above 0.
  // On failure returns false and leaves this resolution unchanged.
  bool parse(std::string_view text);

  // "<w>x<h>", or "" when not valid.
  std::string toString() const;

  // Gives this resolution the display aspect of `bound` (with the sample
  // aspect `sampleAspect`, 1:1 when it is not valid) by changing one side:
  // with `grow` the side that is too short is lengthened, otherwise the side
  // that is too long is shortened. Does nothing when this resolution or the
  // bound has a side of 0 or less.
  void scaleToAspect(const Resolution& bound, const Resolution& sampleAspect, bool grow);

  // This resolution scaled, keeping its aspect, to the largest size inside
  // `bound` taken in either orientation; the computed side is rounded up to
  // even. Returns this resolution unchanged when either one is not valid.
  Resolution fitWithin(const Resolution& bound) const;

  // True when both are valid and neither side of this one exceeds `other`'s.
  bool fitsWithin(const Resolution& other) const;

  bool operator==(const Resolution& other) const = default;
  bool operator<(const Resolution& other) const { return area() < other.area(); }
  bool operator>(const Resolution& other) const { return area() > other.area(); }
  bool operator>=(const Resolution& other) const { return area() >= other.area(); }
};

inline constexpr Resolution Resolution::Size1920x1080{1920, 1080};
inline constexpr Resolution Resolution::Size1280x720{1280, 720};
inline constexpr Resolution Resolution::Size720x480{720, 480};
inline constexpr Resolution Resolution::Size480x320{480, 320};
inline constexpr Resolution Resolution::Size320x240{320, 240};

// `a` when it is valid and `b` is not valid or has a larger area; otherwise
// `b` (also on equal areas).
Resolution SmallerResolution(const Resolution& a, const Resolution& b);

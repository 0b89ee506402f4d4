#include "foundation/media/Resolution.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "foundation/media/NumberParsing.h"

namespace {

constexpr uint64_t kMaxSide = std::numeric_limits<int32_t>::max();

// A side computed in 64 bits, kept within the 32-bit range.
int32_t ClampSide(uint64_t side) { return static_cast<int32_t>(std::min(side, kMaxSide)); }

}  // namespace

bool Resolution::parse(std::string_view text) {
  const size_t separator = text.find_first_of("x:");
  if (separator == std::string_view::npos) return false;
  const std::string_view first = text.substr(0, separator);
  const std::string_view second = text.substr(separator + 1);
  // A second separator would make a third piece.
  if (second.find_first_of("x:") != std::string_view::npos) return false;
  int32_t w = 0;
  int32_t h = 0;
  if (!ParseWholeInt32(first, w) || !ParseWholeInt32(second, h)) return false;
  if (w <= 0 || h <= 0) return false;
  width = w;
  height = h;
  return true;
}

std::string Resolution::toString() const {
  if (!isValid()) return {};
  return std::to_string(width) + "x" + std::to_string(height);
}

void Resolution::scaleToAspect(const Resolution& bound, const Resolution& sampleAspect, bool grow) {
  if (!isValid() || !bound.isValid()) return;
  const Resolution aspect = sampleAspect.isValid() ? sampleAspect : Resolution{1, 1};
  // The display aspect of the bound is a : b.
  const uint64_t a = uint64_t(bound.width) * uint64_t(aspect.width);
  const uint64_t b = uint64_t(bound.height) * uint64_t(aspect.height);
  const uint64_t w = uint64_t(width);
  const uint64_t h = uint64_t(height);
  // Each candidate is rounded half up.
  const uint64_t candidateWidth = (h * a + b / 2) / b;
  const uint64_t candidateHeight = (w * b + a / 2) / a;
  if (grow) {
    width = ClampSide(std::max(w, candidateWidth));
    height = ClampSide(std::max(h, candidateHeight));
  } else {
    width = ClampSide(std::min(w, candidateWidth));
    height = ClampSide(std::min(h, candidateHeight));
  }
}

Resolution Resolution::fitWithin(const Resolution& bound) const {
  // An invalid side would be a divisor below.
  if (!bound.isValid() || !isValid()) return *this;
  // The bound has no orientation: a portrait picture is fitted into the
  // bound turned upright.
  const bool swap = (bound.width > bound.height && height > width) ||
                    (bound.height > bound.width && width > height);
  const int64_t x = swap ? height : width;
  const int64_t y = swap ? width : height;
  const int64_t boundWidth = bound.width;
  const int64_t boundHeight = bound.height;
  int64_t fittedWidth = 0;
  int64_t fittedHeight = 0;
  // x / y > boundWidth / boundHeight, compared exactly.
  if (x * boundHeight > boundWidth * y) {
    fittedWidth = boundWidth;
    fittedHeight = y * boundWidth / x;
    fittedHeight += fittedHeight % 2;
  } else {
    fittedHeight = boundHeight;
    fittedWidth = x * boundHeight / y;
    fittedWidth += fittedWidth % 2;
  }
  Resolution fitted{ClampSide(uint64_t(fittedWidth)), ClampSide(uint64_t(fittedHeight))};
  if (swap) std::swap(fitted.width, fitted.height);
  return fitted;
}

bool Resolution::fitsWithin(const Resolution& other) const {
  return isValid() && other.isValid() && width <= other.width && height <= other.height;
}

Resolution SmallerResolution(const Resolution& a, const Resolution& b) {
  if (a.isValid() && (!b.isValid() || a.area() < b.area())) return a;
  return b;
}

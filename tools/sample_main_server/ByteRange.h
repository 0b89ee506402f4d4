// The answer to a "Range" request header for a file of known size.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct ByteRangeAnswer {
  enum class Kind {
    kWhole,          // 200 with the whole file: no header, or one this server ignores
    kPartial,        // 206 with bytes first..last (inclusive)
    kUnsatisfiable,  // 416: the range starts at or beyond the end of the file
  };
  Kind kind = Kind::kWhole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;

  std::uint64_t length() const { return last - first + 1; }
};

// One "bytes=first-last", "bytes=first-" or "bytes=-suffix" range against a
// file of `size` bytes. A header that is not one well-formed byte range
// (another unit, several ranges, last before first, bad numbers) is ignored,
// as HTTP allows; a range that starts beyond the end, or an empty suffix, is
// unsatisfiable.
ByteRangeAnswer ResolveByteRange(std::optional<std::string_view> header, std::uint64_t size);

#include "foundation/logging/PrintfLine.h"

#include <sys/types.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

enum class PrintfLength { kNone, kLong, kLongLong, kSize, kMax };

// The argument list held in a struct, so helpers can take it by reference
// whatever type va_list is on the platform.
struct PrintfArguments {
  va_list list;
};

// Copies `size` bytes between buffers that do not overlap. The pieces of a
// log line are mostly a few words long: those are copied in line with two
// overlapping loads and stores instead of a call.
inline void CopyPiece(char* to, const char* from, std::size_t size) {
  if (size >= 16) {
    std::memcpy(to, from, size);
  } else if (size >= 8) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + size - 8, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + size - 8, &tail, 8);
  } else if (size >= 4) {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + size - 4, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + size - 4, &tail, 4);
  } else if (size > 0) {
    const char first = from[0];
    const char middle = from[size / 2];
    const char last = from[size - 1];
    to[0] = first;
    to[size / 2] = middle;
    to[size - 1] = last;
  }
}

// Writes `value` in decimal through `sink` (PrintfOut or PrintfCount).
template <typename Sink, typename Number>
bool PutDigits(Sink& sink, Number value) {
  char digits[24];
  const auto [last, error] = std::to_chars(digits, digits + sizeof(digits), value);
  return error == std::errc() && sink.put(digits, static_cast<std::size_t>(last - digits));
}

// Bounded writer into the caller's buffer; one byte is kept for the NUL.
class PrintfOut {
 public:
  PrintfOut(char* out, std::size_t capacity) : next_(out), end_(out + (capacity == 0 ? 0 : capacity - 1)) {}

  bool put(char c) {
    if (next_ == end_) return false;
    *next_++ = c;
    return true;
  }
  bool put(const char* text, std::size_t size) {
    if (static_cast<std::size_t>(end_ - next_) < size) return false;
    CopyPiece(next_, text, size);
    next_ += size;
    return true;
  }
  template <typename Number>
  bool number(Number value) {
    return PutDigits(*this, value);
  }
  char* next() const { return next_; }

 private:
  char* next_;
  char* const end_;
};

// Counts what PrintfOut would write, with room for any length.
class PrintfCount {
 public:
  bool put(char) {
    ++size_;
    return true;
  }
  bool put(const char*, std::size_t size) {
    size_ += size;
    return true;
  }
  template <typename Number>
  bool number(Number value) {
    return PutDigits(*this, value);
  }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

template <typename Out>
bool PutSignedArgument(Out& out, PrintfLength length, PrintfArguments& args) {
  switch (length) {
    case PrintfLength::kNone:
      return out.number(va_arg(args.list, int));
    case PrintfLength::kLong:
      return out.number(va_arg(args.list, long));
    case PrintfLength::kLongLong:
      return out.number(va_arg(args.list, long long));
    case PrintfLength::kSize:
      return out.number(va_arg(args.list, ssize_t));
    case PrintfLength::kMax:
      return out.number(va_arg(args.list, intmax_t));
  }
  return false;
}

template <typename Out>
bool PutUnsignedArgument(Out& out, PrintfLength length, PrintfArguments& args) {
  switch (length) {
    case PrintfLength::kNone:
      return out.number(va_arg(args.list, unsigned int));
    case PrintfLength::kLong:
      return out.number(va_arg(args.list, unsigned long));
    case PrintfLength::kLongLong:
      return out.number(va_arg(args.list, unsigned long long));
    case PrintfLength::kSize:
      return out.number(va_arg(args.list, size_t));
    case PrintfLength::kMax:
      return out.number(va_arg(args.list, uintmax_t));
  }
  return false;
}

template <typename Out>
bool PutText(Out& out, const char* text) {
  if (!text) text = "(null)";
  return out.put(text, std::strlen(text));
}

// The conversion at `p` (after its '%'): writes it and returns where the
// format goes on, or null when it is not one of the common ones or does not
// fit.
template <typename Out>
const char* PutConversion(Out& out, const char* p, PrintfArguments& args, bool& nulWritten) {
  // Most conversions of log lines: no length to read first.
  if (*p == 's') return PutText(out, va_arg(args.list, const char*)) ? p + 1 : nullptr;
  if (*p == 'd') return out.number(va_arg(args.list, int)) ? p + 1 : nullptr;
  PrintfLength length = PrintfLength::kNone;
  if (*p == 'l') {
    ++p;
    length = PrintfLength::kLong;
    if (*p == 'l') {
      ++p;
      length = PrintfLength::kLongLong;
    }
  } else if (*p == 'z') {
    ++p;
    length = PrintfLength::kSize;
  } else if (*p == 'j') {
    ++p;
    length = PrintfLength::kMax;
  }
  bool written = false;
  switch (*p) {
    case '%':
      written = length == PrintfLength::kNone && out.put('%');
      break;
    case 'c':
      if (length == PrintfLength::kNone) {
        const char c = static_cast<char>(va_arg(args.list, int));
        nulWritten |= c == '\0';
        written = out.put(c);
      }
      break;
    case 's':
      written = length == PrintfLength::kNone && PutText(out, va_arg(args.list, const char*));
      break;
    case 'd':
    case 'i':
      written = PutSignedArgument(out, length, args);
      break;
    case 'u':
      written = PutUnsignedArgument(out, length, args);
      break;
    default:
      break;
  }
  return written ? p + 1 : nullptr;
}

// Puts the text of `format` and `args` to `line`; false when a conversion
// is not a common one or the text does not fit.
template <typename Out>
bool PutFormatted(Out& line, const char* format, PrintfArguments& args, bool& nulWritten) {
  const char* p = format;
  for (;;) {
    // The end of the format when no conversion is left.
    const char* percent = strchrnul(p, '%');
    if (!line.put(p, static_cast<std::size_t>(percent - p))) return false;
    if (*percent == '\0') return true;
    p = PutConversion(line, percent + 1, args, nulWritten);
    if (!p) return false;
    // Most formats end in a conversion: no call to find the end.
    if (*p == '\0') return true;
  }
}

int FormatCommonInto(char* out, std::size_t capacity, const char* format, PrintfArguments& args, bool& nulWritten) {
  PrintfOut line(out, capacity);
  if (!PutFormatted(line, format, args, nulWritten)) return -1;
  *line.next() = '\0';
  return static_cast<int>(line.next() - out);
}

}  // namespace

int FormatCommonPrintf(char* out, std::size_t capacity, const char* format, va_list list, bool* nulWritten) {
  if (capacity == 0) return -1;
  PrintfArguments args;
  va_copy(args.list, list);
  bool nul = false;
  const int length = FormatCommonInto(out, capacity, format, args, nul);
  va_end(args.list);
  if (nul && length >= 0 && nulWritten) *nulWritten = true;
  return length;
}

int MeasureCommonPrintf(const char* format, va_list list) {
  PrintfArguments args;
  va_copy(args.list, list);
  PrintfCount count;
  bool nul = false;
  const bool common = PutFormatted(count, format, args, nul);
  va_end(args.list);
  if (!common || count.size() > static_cast<std::size_t>(INT_MAX)) return -1;
  return static_cast<int>(count.size());
}

// A line of text assembled in a fixed buffer and written with write(2), for
// code that may not allocate or use stdio: signal handlers and the child
// between vfork and exec. Text beyond the buffer is cut off.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

class SignalSafeText {
 public:
  SignalSafeText& text(const char* text) {
    while (text != nullptr && *text != '\0' && length_ < sizeof(buffer_)) buffer_[length_++] = *text++;
    return *this;
  }
  SignalSafeText& number(long long value) {
    if (value < 0) text("-");
    return digits(value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value),
                  10, 1);
  }
  // "0x" and at least `width` lower-case hexadecimal digits.
  SignalSafeText& hex(unsigned long long value, int width = 16) { return text("0x").digits(value, 16, width); }

  // Writes the whole text; false when the descriptor refused it.
  bool writeTo(int descriptor) const {
    std::size_t written = 0;
    while (written < length_) {
      const ssize_t n = ::write(descriptor, buffer_ + written, length_ - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      written += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  SignalSafeText& digits(unsigned long long value, unsigned base, int width) {
    char reversed[32];
    int count = 0;
    do {
      const unsigned digit = static_cast<unsigned>(value % base);
      reversed[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
      value /= base;
    } while (value != 0 && count < 32);
    while (count < width && count < 32) reversed[count++] = '0';
    while (count > 0 && length_ < sizeof(buffer_)) buffer_[length_++] = reversed[--count];
    return *this;
  }

  char buffer_[1024];
  std::size_t length_ = 0;
};

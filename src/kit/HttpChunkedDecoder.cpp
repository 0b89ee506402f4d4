/*
 * Strips the chunked framing from a body that arrives in pieces of any size, copying only the
 * chunk data to the output. Framing is read one character at a time and data in blocks. The step,
 * the bytes left in the chunk and the line counters live in the object, so a call may stop
 * anywhere and the next resumes there. The caller passes the input again from `consumed` on; done
 * and error are final, and input after the end is left unconsumed.
 */
#include "kit/HttpChunkedDecoder.h"

#include <algorithm>
#include <cstring>

#include "foundation/text/StringUtils.h"

namespace {

// Both limits bound what a peer can send without ever delivering data: the first counts one
// extension, the second all trailer lines together with their line ends.
constexpr size_t kMaxExtension = 4096;
constexpr size_t kMaxTrailers = 16384;

}  // namespace

HttpChunkedDecoder::State HttpChunkedDecoder::GetState() const {
  if (step_ == Step::kDone) return State::kDone;
  if (step_ == Step::kError) return State::kError;
  return State::kNeedMore;
}

HttpChunkedDecoder::State HttpChunkedDecoder::Decode(const char* input, size_t inputSize, char* output,
                                                     size_t outputSize, size_t& consumed, size_t& produced) {
  consumed = 0;
  produced = 0;
  // The end of a size line: data follows, or trailers after the last chunk.
  const auto endSizeLine = [this] {
    // Tells a line without any digit, which is an error, from a size of "0", which is the last
    // chunk.
    if (sizeDigits_ == 0) {
      step_ = Step::kError;
    } else if (remaining_ == 0) {
      step_ = Step::kTrailer;
      lineLength_ = 0;
      trailerSawCr_ = false;
    } else {
      step_ = Step::kData;
    }
  };
  while (consumed < inputSize && step_ != Step::kDone && step_ != Step::kError) {
    if (step_ == Step::kData) {
      // A full output stops only data. Framing is still read, so the final chunk can be recognised
      // with no room left.
      if (produced == outputSize) break;
      // The minimum is taken in 64 bits, so a huge chunk size is not cut short before the
      // comparison where size_t is narrower.
      const size_t count = static_cast<size_t>(
          std::min<uint64_t>(remaining_, std::min(inputSize - consumed, outputSize - produced)));
      std::memcpy(output + produced, input + consumed, count);
      consumed += count;
      produced += count;
      remaining_ -= count;
      if (remaining_ == 0) step_ = Step::kDataCr;
      continue;
    }
    const char c = input[consumed++];
    switch (step_) {
      case Step::kSize: {
        const int digit = HexDigitValue(c);
        if (digit >= 0) {
          // Sixteen hex digits fill 64 bits exactly, so a seventeenth could overflow; leading
          // zeros count too. "1a" gives 1, then 1 * 16 + 10 = 26.
          if (++sizeDigits_ > 16) {
            step_ = Step::kError;
          } else {
            remaining_ = remaining_ * 16 + static_cast<uint64_t>(digit);
          }
        } else if (c == ' ' || c == '\t') {
          step_ = Step::kSizeSpace;
        } else if (c == ';') {
          step_ = Step::kExtension;
          lineLength_ = 0;
        } else if (c == '\r') {
          step_ = Step::kSizeLf;
        } else if (c == '\n') {
          // A bare line feed ends a line here and in the other steps, just as CR LF does.
          endSizeLine();
        } else {
          step_ = Step::kError;
        }
        break;
      }
      case Step::kSizeSpace:
        if (c == ';') {
          step_ = Step::kExtension;
          lineLength_ = 0;
        } else if (c == '\r') {
          step_ = Step::kSizeLf;
        } else if (c == '\n') {
          endSizeLine();
        } else if (c != ' ' && c != '\t') {
          step_ = Step::kError;
        }
        break;
      case Step::kExtension:
        if (c == '\r') {
          step_ = Step::kSizeLf;
        } else if (c == '\n') {
          endSizeLine();
        } else if (++lineLength_ > kMaxExtension) {
          step_ = Step::kError;
        }
        break;
      case Step::kSizeLf:
        if (c == '\n') {
          endSizeLine();
        } else {
          step_ = Step::kError;
        }
        break;
      case Step::kDataCr:
        if (c == '\r') {
          step_ = Step::kDataLf;
        } else if (c == '\n') {
          step_ = Step::kSize;
          // remaining_ is already 0 after the chunk's last byte, so the next size starts from a
          // clean value.
          sizeDigits_ = 0;
        } else {
          step_ = Step::kError;
        }
        break;
      case Step::kDataLf:
        if (c == '\n') {
          step_ = Step::kSize;
          sizeDigits_ = 0;
          remaining_ = 0;
        } else {
          step_ = Step::kError;
        }
        break;
      case Step::kTrailer:
        if (++trailerBytes_ > kMaxTrailers) {
          step_ = Step::kError;
        } else if (c == '\n') {
          // An empty line ends the body. After "X: y" the length is 4, so its line feed only
          // resets the count; the CR LF that follows finds 0 and finishes.
          if (lineLength_ == 0) {
            step_ = Step::kDone;
          } else {
            lineLength_ = 0;
          }
          trailerSawCr_ = false;
        } else if (c == '\r' && !trailerSawCr_) {
          // Held back without counting, since it may belong to the line end; otherwise "\r\n"
          // would not pass as an empty line.
          trailerSawCr_ = true;
        } else {
          // The carriage return held before turned out to be part of the line, so it is counted
          // along with this character.
          lineLength_ += trailerSawCr_ ? 2 : 1;
          trailerSawCr_ = false;
        }
        break;
      case Step::kData:
      case Step::kDone:
      case Step::kError:
        break;
    }
  }
  return GetState();
}

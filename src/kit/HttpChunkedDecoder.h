// Incremental decoder of the chunked transfer coding, for the layer's client.
// Input may be cut anywhere; chunk extensions and trailers are dropped, and
// their sizes are bounded.
#pragma once

#include <cstddef>
#include <cstdint>

class HttpChunkedDecoder {
 public:
  enum class State { kNeedMore, kDone, kError };

  // Decodes from `input` into `output` until the input is used up, the output
  // is full or the last chunk and trailers have been read. `consumed` and
  // `produced` tell how many bytes were taken and given. After kDone the
  // bytes left in the input are not part of the body; kError is final.
  State Decode(const char* input, size_t inputSize, char* output, size_t outputSize, size_t& consumed,
               size_t& produced);
  State GetState() const;

 private:
  enum class Step { kSize, kSizeSpace, kExtension, kSizeLf, kData, kDataCr, kDataLf, kTrailer, kDone, kError };

  Step step_ = Step::kSize;
  uint64_t remaining_ = 0;   // chunk size, then bytes left of the chunk
  int sizeDigits_ = 0;
  size_t lineLength_ = 0;    // extension or trailer line so far
  size_t trailerBytes_ = 0;
  bool trailerSawCr_ = false;
};

// A kit input stream that yields `size` bytes of a repeating pattern
// ("abc...z" by default) without holding them, counting its reads and its
// release in shared counters: tests check that the HTTP server read or did not
// read a body and released every body stream; benchmarks serve large bodies
// from it. On request it also sends itself (SendTo) as a proxied body does,
// writing its bytes to the descriptor it is given.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "kit/NPT_InputStream.h"

struct StreamCounters {
  std::atomic<int> created{0};
  std::atomic<int> released{0};
  std::atomic<int> reads{0};
  std::atomic<int> sends{0};  // SendTo calls of a stream that sends itself
};

class GeneratedInputStream : public NPT_InputStream {
 public:
  // `pattern` must not be empty. With `reportSize` false, GetSize fails as
  // it does for a body of unknown length.
  GeneratedInputStream(NPT_LargeSize size, std::shared_ptr<StreamCounters> counters = nullptr,
                       bool reportSize = true, std::string pattern = "abcdefghijklmnopqrstuvwxyz")
      : size_(size), counters_(std::move(counters)), reportSize_(reportSize) {
    // A block of whole patterns, so every read is one copy from it.
    while (block_.size() < 64 * 1024) block_ += pattern;
    period_ = pattern.size();
    if (counters_) ++counters_->created;
  }
  ~GeneratedInputStream() override {
    if (counters_) ++counters_->released;
  }

  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead = nullptr) override {
    if (counters_) ++counters_->reads;
    if (bytesRead) *bytesRead = 0;
    if (bytesToRead == 0) return NPT_SUCCESS;
    if (position_ >= size_) return NPT_ERROR_EOS;
    const size_t offset = static_cast<size_t>(position_ % period_);
    const size_t count = static_cast<size_t>(
        std::min<NPT_LargeSize>({bytesToRead, size_ - position_, block_.size() - offset}));
    std::memcpy(buffer, block_.data() + offset, count);
    position_ += count;
    if (bytesRead) *bytesRead = static_cast<NPT_Size>(count);
    return NPT_SUCCESS;
  }
  // From now on SendTo writes the bytes straight to its descriptor (a
  // socket, a pipe); by default it is refused, as by most streams.
  void setSendsItself(bool sends) { sendsItself_ = sends; }
  NPT_Result SendTo(int socket, NPT_Size bytesToSend, NPT_Size* bytesSent = nullptr) override {
    if (bytesSent) *bytesSent = 0;
    if (!sendsItself_) return NPT_ERROR_NOT_SUPPORTED;
    if (counters_) ++counters_->sends;
    if (bytesToSend == 0) return NPT_SUCCESS;
    if (position_ >= size_) return NPT_ERROR_EOS;
    const size_t offset = static_cast<size_t>(position_ % period_);
    const size_t count = static_cast<size_t>(
        std::min<NPT_LargeSize>({bytesToSend, size_ - position_, block_.size() - offset}));
    const ssize_t written = ::write(socket, block_.data() + offset, count);
    if (written <= 0) return NPT_ERROR_WRITE_FAILED;
    position_ += static_cast<NPT_Position>(written);
    if (bytesSent) *bytesSent = static_cast<NPT_Size>(written);
    return NPT_SUCCESS;
  }
  NPT_Result Seek(NPT_Position offset) override {
    if (offset > size_) return NPT_ERROR_OUT_OF_RANGE;
    position_ = offset;
    return NPT_SUCCESS;
  }
  NPT_Result Tell(NPT_Position& offset) override {
    offset = position_;
    return NPT_SUCCESS;
  }
  NPT_Result GetSize(NPT_LargeSize& size) override {
    size = reportSize_ ? size_ : 0;
    return reportSize_ ? NPT_SUCCESS : NPT_ERROR_NOT_SUPPORTED;
  }
  NPT_Result GetAvailable(NPT_LargeSize& available) override {
    available = size_ - position_;
    return NPT_SUCCESS;
  }

  // The bytes such a stream yields, for comparisons.
  static std::string Expected(size_t size, const std::string& pattern = "abcdefghijklmnopqrstuvwxyz") {
    std::string text;
    while (text.size() < size) text += pattern;
    text.resize(size);
    return text;
  }

 private:
  NPT_LargeSize size_;
  std::shared_ptr<StreamCounters> counters_;
  bool reportSize_;
  std::string block_;
  size_t period_ = 1;
  NPT_Position position_ = 0;
  bool sendsItself_ = false;
};

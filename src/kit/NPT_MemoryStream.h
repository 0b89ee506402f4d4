// An input stream over bytes held in memory: descriptions, SOAP answers,
// error pages and tests.
#pragma once

#include <string>
#include <string_view>

#include "kit/NPT_InputStream.h"

class NPT_MemoryStream : public NPT_InputStream {
 public:
  NPT_MemoryStream() = default;
  explicit NPT_MemoryStream(std::string data) : data_(std::move(data)) {}

  NPT_Result Read(void* buffer, NPT_Size bytesToRead, NPT_Size* bytesRead = nullptr) override;
  // Offsets beyond the end are refused with NPT_ERROR_OUT_OF_RANGE.
  NPT_Result Seek(NPT_Position offset) override;
  NPT_Result Tell(NPT_Position& offset) override;
  NPT_Result GetSize(NPT_LargeSize& size) override;
  NPT_Result GetAvailable(NPT_LargeSize& available) override;

  const std::string& GetData() const { return data_; }
  // The bytes not read yet, in place (the HTTP server sends them from here).
  std::string_view GetUnread() const { return std::string_view(data_).substr(position_); }

 private:
  std::string data_;
  size_t position_ = 0;
};

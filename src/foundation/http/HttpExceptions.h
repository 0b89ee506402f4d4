// Exceptions of the HTTP client. Exchanges report their outcome as a status
// code (HttpContext::httpCode); these travel only where the Parts that call
// the client choose to raise, and for failures of libcurl's own set-up.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A libcurl result code that is not success, with libcurl's text for it as
// the message. The kind says which of libcurl's interfaces returned it.
class CURLException : public std::runtime_error {
 public:
  enum class Kind { kEasy, kMulti, kShare };

  CURLException(Kind kind, int code);

  Kind kind() const { return kind_; }
  int code() const { return code_; }

 private:
  Kind kind_;
  int code_;
};

// Raise CURLException of their kind when `code` is not zero.
void ThrowIfCurlEasyError(int code);
void ThrowIfCurlMultiError(int code);
void ThrowIfCurlShareError(int code);

// An exchange that ended with a status outside 200..299 (or a transport
// failure, as its negative code): "Request to '<url>' failed with code <status>".
class HttpException : public std::runtime_error {
 public:
  HttpException(const std::string& url, int64_t status);

  int64_t status() const { return status_; }

 private:
  int64_t status_;
};

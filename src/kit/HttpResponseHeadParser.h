// Incremental parser of an HTTP response's status line and headers, for the
// layer's client. Bytes may arrive cut anywhere; the parser keeps what it
// needs and tells how much of each piece belonged to the head, so the rest
// is the start of the body. The head is bounded by a size limit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kit/NPT_HttpHeaders.h"

class HttpResponseHeadParser {
 public:
  enum class State { kNeedMore, kDone, kError };

  explicit HttpResponseHeadParser(size_t limit = 64 * 1024) : limit_(limit) {}

  // Takes bytes that follow the ones fed before. `consumed` is how many of
  // them belong to the head: all of them while kNeedMore, the bytes up to
  // the blank line when kDone. kError when the head is malformed or longer
  // than the limit; the parser then stays in kError.
  State Feed(std::string_view input, size_t& consumed);
  State GetState() const { return state_; }

  // Valid once kDone.
  const std::string& GetProtocol() const { return protocol_; }
  int GetStatusCode() const { return statusCode_; }
  const std::string& GetReasonPhrase() const { return reasonPhrase_; }
  const NPT_HttpHeaders& GetHeaders() const { return headers_; }
  // Why the head was refused, once kError.
  const std::string& GetError() const { return error_; }

 private:
  State fail(std::string reason);
  State parseHead();

  const size_t limit_;
  State state_ = State::kNeedMore;
  std::string head_;
  std::string protocol_;
  int statusCode_ = 0;
  std::string reasonPhrase_;
  NPT_HttpHeaders headers_;
  std::string error_;
};

/*
 * Holds a message body's description next to its stream. Length and known flag are set together
 * from headers, from a stream's size or directly, and a known length is not checked against what
 * the stream yields. The parser for Content-Length values also serves the HTTP client.
 */
#include "kit/NPT_HttpEntity.h"

#include <memory>

#include "kit/NPT_HttpHeaders.h"
#include "kit/NPT_MemoryStream.h"

bool NPT_ParseContentLength(std::string_view text, NPT_LargeSize& length) {
  // The largest unsigned 64-bit number has 20 digits; longer text is refused even when it is
  // padded with zeros.
  if (text.empty() || text.size() > 20) return false;
  NPT_LargeSize value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // "120" builds up as 1, 12, 120. Twenty digits can still be too many: 18446744073709551616
    // passes the multiplication and fails in the addition.
    if (__builtin_mul_overflow(value, NPT_LargeSize{10}, &value)) return false;
    if (__builtin_add_overflow(value, NPT_LargeSize(c - '0'), &value)) return false;
  }
  // Written only on success, so the caller's value survives a refusal.
  length = value;
  return true;
}

NPT_HttpEntity::NPT_HttpEntity(const NPT_HttpHeaders& headers) {
  if (const std::string* type = headers.GetHeaderValue("Content-Type")) contentType_ = *type;
  if (const std::string* encoding = headers.GetHeaderValue("Content-Encoding")) contentEncoding_ = *encoding;
  if (const std::string* transfer = headers.GetHeaderValue("Transfer-Encoding")) transferEncoding_ = *transfer;
  const std::string* length = headers.GetHeaderValue("Content-Length");
  // Under a real transfer coding Content-Length does not give the body's size, so it is left
  // unread.
  if (length && (transferEncoding_.empty() || transferEncoding_ == "identity")) {
    lengthKnown_ = NPT_ParseContentLength(*length, length_);
    if (!lengthKnown_) length_ = 0;
  }
}

NPT_Result NPT_HttpEntity::SetInputStream(const NPT_InputStreamReference& stream, bool updateContentLength) {
  stream_ = stream;
  if (updateContentLength) {
    NPT_LargeSize size = 0;
    if (stream_ && stream_->GetSize(size) == NPT_SUCCESS) {
      length_ = size;
      lengthKnown_ = true;
    } else {
      length_ = 0;
      lengthKnown_ = false;
    }
  }
  return NPT_SUCCESS;
}

NPT_Result NPT_HttpEntity::SetInputStream(std::string data) {
  // Read before the move, which leaves the string's content unspecified.
  const NPT_LargeSize size = data.size();
  stream_ = std::make_shared<NPT_MemoryStream>(std::move(data));
  return SetContentLength(size);
}

NPT_Result NPT_HttpEntity::GetInputStream(NPT_InputStreamReference& stream) const {
  // Assigned even on failure, so an old reference held by the caller is dropped.
  stream = stream_;
  return stream_ ? NPT_SUCCESS : NPT_ERROR_INVALID_STATE;
}

NPT_Result NPT_HttpEntity::SetContentLength(NPT_LargeSize length) {
  length_ = length;
  lengthKnown_ = true;
  return NPT_SUCCESS;
}

NPT_Result NPT_HttpEntity::SetContentType(std::string_view type) {
  contentType_ = type;
  return NPT_SUCCESS;
}

NPT_Result NPT_HttpEntity::SetContentEncoding(std::string_view encoding) {
  contentEncoding_ = encoding;
  return NPT_SUCCESS;
}

NPT_Result NPT_HttpEntity::SetTransferEncoding(std::string_view encoding) {
  transferEncoding_ = encoding;
  return NPT_SUCCESS;
}

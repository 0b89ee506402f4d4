// The body of an HTTP message: its content type, encodings, length (with a
// flag telling whether the length is known) and the stream that yields it.
#pragma once

#include <string>
#include <string_view>

#include "kit/NPT_InputStream.h"
#include "kit/NptTypes.h"

class NPT_HttpHeaders;

class NPT_HttpEntity {
 public:
  NPT_HttpEntity() = default;
  // Takes Content-Type, Content-Encoding, Transfer-Encoding and Content-Length
  // from the headers. A Content-Length that is not a plain decimal number, or
  // any Transfer-Encoding other than "identity", leaves the length unknown.
  explicit NPT_HttpEntity(const NPT_HttpHeaders& headers);

  // Sets the stream. With `updateContentLength`, the length becomes the
  // stream's GetSize (known) when it gives one, else unknown.
  NPT_Result SetInputStream(const NPT_InputStreamReference& stream, bool updateContentLength = false);
  // A memory stream over `data`, its length known.
  NPT_Result SetInputStream(std::string data);
  // NPT_ERROR_INVALID_STATE (and an empty reference) when no stream is set.
  NPT_Result GetInputStream(NPT_InputStreamReference& stream) const;
  // Drops the stream (and with it the chain it holds).
  void ReleaseInputStream() { stream_.reset(); }

  // Sets the length and marks it known.
  NPT_Result SetContentLength(NPT_LargeSize length);
  void SetContentLengthIsKnown(bool known) { lengthKnown_ = known; }
  NPT_LargeSize GetContentLength() const { return length_; }
  bool ContentLengthIsKnown() const { return lengthKnown_; }

  NPT_Result SetContentType(std::string_view type);
  const std::string& GetContentType() const { return contentType_; }
  NPT_Result SetContentEncoding(std::string_view encoding);
  const std::string& GetContentEncoding() const { return contentEncoding_; }
  // Informs framing only: the layer frames bodies itself.
  NPT_Result SetTransferEncoding(std::string_view encoding);
  const std::string& GetTransferEncoding() const { return transferEncoding_; }

 private:
  NPT_InputStreamReference stream_;
  NPT_LargeSize length_ = 0;
  bool lengthKnown_ = false;
  std::string contentType_;
  std::string contentEncoding_;
  std::string transferEncoding_;
};

// Parses a Content-Length value: decimal digits only, no sign or spaces
// around (the caller trims), within 64 bits.
bool NPT_ParseContentLength(std::string_view text, NPT_LargeSize& length);

/*
 * Turns libcurl result codes and HTTP statuses into exceptions. The three ThrowIf functions differ
 * only in the kind they pass on, which decides whose text table CurlText consults.
 */
#include "foundation/http/HttpExceptions.h"

#include <curl/curl.h>
#include <fmt/format.h>

namespace {

// The same number means different things in libcurl's easy, multi and share interfaces, so a code
// is only readable together with its kind.
const char* CurlText(CURLException::Kind kind, int code) {
  switch (kind) {
    case CURLException::Kind::kEasy:
      return curl_easy_strerror(static_cast<CURLcode>(code));
    case CURLException::Kind::kMulti:
      return curl_multi_strerror(static_cast<CURLMcode>(code));
    case CURLException::Kind::kShare:
      return curl_share_strerror(static_cast<CURLSHcode>(code));
  }
  return "Unknown error";
}

}  // namespace

CURLException::CURLException(Kind kind, int code) : std::runtime_error(CurlText(kind, code)), kind_(kind), code_(code) {}

void ThrowIfCurlEasyError(int code) {
  if (code != 0) throw CURLException(CURLException::Kind::kEasy, code);
}

void ThrowIfCurlMultiError(int code) {
  if (code != 0) throw CURLException(CURLException::Kind::kMulti, code);
}

void ThrowIfCurlShareError(int code) {
  if (code != 0) throw CURLException(CURLException::Kind::kShare, code);
}

HttpException::HttpException(const std::string& url, int64_t status)
    : std::runtime_error(fmt::format("Request to '{}' failed with code {}", url, status)), status_(status) {}

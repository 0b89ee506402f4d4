/*
 * Builds and tears down the state of one exchange. Both constructors end in the two-argument one,
 * which fills in the CA bundle path and takes the next request number. The destructor releases
 * libcurl's objects in a fixed order, and MakeHttpContext joins construction and submission in one
 * step.
 */
#include "foundation/http/HttpContext.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "foundation/files/AppPaths.h"
#include "foundation/http/HttpClient.h"
#include "foundation/http/HttpExceptions.h"

// The header spells the size out to stay free of curl.h. libcurl may write CURL_ERROR_SIZE bytes
// into HttpContext::error, so a differing value has to stop the build.
static_assert(kHttpErrorBufferSize == CURL_ERROR_SIZE);

namespace {

std::atomic<uint64_t> gNextRequestId{1};

// Works on unsigned bytes, so values above 0x7F sort after ASCII instead of turning negative, and
// the locale has no influence.
unsigned char LowerAscii(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 'A' && byte <= 'Z') ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

}  // namespace

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
}

void CurlEasyCleanup::operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }

void CurlSlistFree::operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }

void CurlFormFree::operator()(curl_httppost* form) const noexcept { curl_formfree(form); }

// Takes the URL first; the constructor below takes the verb first and swaps the two when
// delegating.
HttpContext::HttpContext(std::string url, std::string verb)
    : verb(std::move(verb)), url(std::move(url)), cacert(GetCertificateFile()), requestId(gNextRequestId++) {}

HttpContext::HttpContext(std::string verb, std::string url, int32_t timeout, HttpHeaders headers,
                         std::string postData, int64_t maxDownloadSize)
    : HttpContext(std::move(url), std::move(verb)) {
  this->timeout = timeout;
  this->headers = std::move(headers);
  this->postData = std::move(postData);
  this->maxDownloadSize = maxDownloadSize;
}

HttpContext::~HttpContext() {
  // The handle goes first: it may still point at the lists.
  handle.reset();
  slistHeaders.reset();
  slistResolve.reset();
  formPost.reset();
  if (closeFiles) {
    if (uploadFile) std::fclose(uploadFile);
    if (downloadFile) std::fclose(downloadFile);
  }
}

// Transport failures are negative and an unfinished exchange has 0, so both raise as well.
void HttpContext::throwIfFailed() const {
  if (httpCode < 200 || httpCode > 299) throw HttpException(url, httpCode);
}

HttpContextPromisePtr MakeHttpContext(const std::string& verb, const std::string& url, int32_t timeout,
                                      const HttpHeaders& headers, const std::string& postData,
                                      int64_t maxDownloadSize) {
  return HttpClient::Submit(std::make_shared<HttpContext>(verb, url, timeout, headers, postData, maxDownloadSize));
}

std::string GetCertificateFile() { return GetResourceFile("cacert.pem"); }

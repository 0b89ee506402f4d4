// One outgoing HTTP or HTTPS exchange: what to send, how long to wait, where
// the response body goes and, once the exchange is over, its outcome
// (httpCode), the response headers and the body. Nothing retries: one context
// is one exchange, with libcurl's own redirect following.
//
// Ownership: always held through std::shared_ptr (the callbacks reach an
// owning pointer through weak_from_this()). The caller, the runner's pending
// queue, the transfer handle's private data and the promise share it.
//
// Threading: the submitting thread configures it (HttpClient::Submit); from
// then until completion only the transfer thread "TMS HttpClient" touches it,
// so it has no lock. After the promise is resolved the caller owns it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/http/HttpHeaders.h"
#include "foundation/threads/Promise.h"

// libcurl's handle types, declared as libcurl declares them, so that this
// header does not bring curl.h with it.
typedef void CURL;
struct curl_slist;
struct curl_httppost;

class HttpContext;

using HttpContextPtr = std::shared_ptr<HttpContext>;
using HttpContextPromisePtr = PromisePtr<HttpContextPtr>;

// Body sink and upload source in libcurl's form (curl_write_callback and
// curl_read_callback): bytes, element size, element count, user pointer.
using HttpWriteFunction = std::size_t (*)(char*, std::size_t, std::size_t, void*);
using HttpReadFunction = std::size_t (*)(char*, std::size_t, std::size_t, void*);

// Progress observer: (context, total bytes, bytes done); false aborts.
using HttpProgressFunction = std::function<bool(const HttpContextPtr&, uint64_t, uint64_t)>;

// Orders header names byte by byte after mapping A-Z to a-z; a name that is
// a prefix of another sorts first.
struct HeaderNameLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

// Every response header line received, by name ignoring ASCII case; equal
// names keep their arrival order.
using ReceivedHeaders = std::multimap<std::string, std::string, HeaderNameLess>;

// One part of a multipart form body.
struct HttpFormPart {
  std::string name;
  std::string contents;
  std::string contentType;
  std::string fileName;
  std::string filePath;
  bool stream = false;
  int64_t contentLength = 0;
};

// Frees what libcurl made; they let std::unique_ptr own libcurl's objects.
struct CurlEasyCleanup {
  void operator()(CURL* handle) const noexcept;
};
struct CurlSlistFree {
  void operator()(curl_slist* list) const noexcept;
};
struct CurlFormFree {
  void operator()(curl_httppost* form) const noexcept;
};

// libcurl's error-message buffer size (CURL_ERROR_SIZE).
inline constexpr std::size_t kHttpErrorBufferSize = 256;

class HttpContext : public std::enable_shared_from_this<HttpContext> {
 public:
  // Every field at its default.
  HttpContext(std::string url, std::string verb);
  // Note the argument order, unlike the first constructor.
  HttpContext(std::string verb, std::string url, int32_t timeout, HttpHeaders headers, std::string postData,
              int64_t maxDownloadSize);
  // Frees the transfer handle and libcurl lists still present; closes
  // uploadFile and downloadFile when closeFiles is set.
  ~HttpContext();
  HttpContext(const HttpContext&) = delete;
  HttpContext& operator=(const HttpContext&) = delete;

  // Raises HttpException(url, httpCode) unless 200 <= httpCode <= 299.
  void throwIfFailed() const;

  // What to send.
  std::string verb;               // "GET", "POST", "PUT", "HEAD" or any method name
  std::string url;
  int32_t timeout = 90;           // seconds: the whole exchange, or a stall with stallTimeout
  int32_t connectTimeout = 15;    // seconds
  std::string range;              // "first-last" byte offsets; empty = none
  bool closeFiles = true;         // the exchange closes uploadFile and downloadFile
  bool stallTimeout = false;      // fail below 1 byte/s for `timeout` seconds; no overall limit
  HttpHeaders headers;
  bool followRedirects = true;    // at most 8
  bool resolveDynamicDns = true;  // apply the dynamic-DNS address pin
  // Schemes allowed for the request and its redirects, comma-separated
  // ("http,https"); empty keeps libcurl's defaults.
  std::string protocols;
  std::string postData;           // body of a "POST" without another body source
  std::string username;           // credentials, used when username is not empty
  std::string password;
  std::string cacert;             // CA bundle; empty means GetCertificateFile()
  HttpWriteFunction writeCallback = nullptr;  // caller's own body sink ...
  void* userData = nullptr;                   // ... and its pointer
  void* readUserData = nullptr;               // caller's own upload source ...
  HttpReadFunction readCallback = nullptr;    // ... and its function
  int64_t uploadSize = 0;
  std::FILE* uploadFile = nullptr;
  std::FILE* downloadFile = nullptr;          // body sink file (only 2xx bodies reach it)
  bool collectResponseHeaders = false;        // HttpClient::Get fills responseHeaders
  std::vector<std::shared_ptr<HttpFormPart>> formParts;

  // Outcome: the HTTP status, 400 (size limit), 408 (time limit) or minus
  // libcurl's error code.
  int64_t httpCode = 0;
  HttpHeaders responseHeaders;

  // Transfer state, present from configuration until completion.
  std::unique_ptr<CURL, CurlEasyCleanup> handle;            // the configured transfer
  std::unique_ptr<curl_slist, CurlSlistFree> slistHeaders;  // request header lines in use
  std::unique_ptr<curl_slist, CurlSlistFree> slistResolve;  // the address pin entry
  std::unique_ptr<curl_httppost, CurlFormFree> formPost;
  HttpProgressFunction progress;  // observer; false aborts the exchange
  int64_t resumeOffset = 0;       // downloadFile's position at configuration
  int64_t maxDownloadSize = 0;    // largest accepted body; 0 = no limit
  bool forceHttp10 = false;
  char error[kHttpErrorBufferSize] = {};  // libcurl's error message
  bool quiet = false;                     // no request or outcome log lines
  HttpContextPromisePtr promise;          // set by HttpClient::Submit
  const uint64_t requestId;               // process-wide, from 1
  std::string body;                       // collected response body
  ReceivedHeaders receivedHeaders;

  // Kept by the body sinks: bytes of the body seen so far, and whether they
  // went past maxDownloadSize (the sinks then end the transfer; the outcome
  // is 400). libcurl's own limit only refuses bodies whose size is announced.
  int64_t bodyBytes = 0;
  bool bodyLimitExceeded = false;

  // Set by HttpClient::Get: the promise is resolved on the transfer thread
  // itself, so a blocked caller never waits for a completion thread.
  bool resolveOnTransferThread = false;
};

// Makes a context with the second constructor and submits it at once
// (HttpClient::Submit). Returns the promise of the exchange, which is always
// resolved, with the context.
HttpContextPromisePtr MakeHttpContext(const std::string& verb, const std::string& url, int32_t timeout,
                                      const HttpHeaders& headers, const std::string& postData,
                                      int64_t maxDownloadSize);

// The CA bundle "cacert.pem" in the resources directory.
std::string GetCertificateFile();

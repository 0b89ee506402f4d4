// The process's HTTP client. Every exchange is an HttpContext (HttpContext.h)
// run by one transfer thread, "TMS HttpClient"; its outcome is a status code
// (HttpContext::httpCode), never an exception: the HTTP status when a response
// arrived, 408 after the exchange's time limit, 400 after its size limit, and
// minus libcurl's error code after any other transport failure.
//
// Promises of exchanges are resolved on the completion pool "TMS HttpClientC"
// (at most 5 threads), where awaiting coroutines continue. Code running there
// must co_await further exchanges (Submit, GetAsync, GetFile) and never wait
// on their promises (Promise::wait): a blocked completion thread cannot run
// the resolution it waits for. Get is the one blocking form that cannot
// starve that way (its exchange is resolved on the transfer thread), but it
// still holds its thread for the whole exchange.
//
// Threading: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/http/HttpContext.h"
#include "foundation/http/HttpHeaders.h"
#include "foundation/threads/Promise.h"

// What a GET yields: the body (whatever arrived, also after a failure), the
// outcome code and, when asked for, the response headers with one pair per
// name (see HttpClient::Get).
struct HttpGetResult {
  std::string body;
  int64_t status = 0;
  HttpHeaders responseHeaders;
};

class HttpClient {
 public:
  HttpClient() = delete;

  // Configures the context's transfer handle on this thread, queues it for
  // the transfer thread and returns the promise of the exchange, which is
  // resolved exactly once, always with the context itself. Submit a context
  // at most once. Raises only when the transfer thread cannot be started; the
  // context is then not queued.
  static HttpContextPromisePtr Submit(const HttpContextPtr& context);

  // Blocking GET: the body, with the outcome in *status and the response
  // headers in *responseHeaders when those are given. Raises nothing for
  // HTTP or transport failures. The response headers hold one pair per name
  // ignoring case (the last received, with its letter case), ordered by name
  // ignoring case, without a "Content-Encoding: gzip" pair (the body is
  // already decoded). maxDownloadSize 0 means no limit. Coroutines await
  // GetAsync instead.
  static std::string Get(const std::string& url, int32_t timeout, const HttpHeaders& headers,
                         int64_t* status = nullptr, HttpHeaders* responseHeaders = nullptr,
                         bool followRedirects = true, const std::string& username = "",
                         const std::string& password = "", int64_t maxDownloadSize = 0);

  // The same GET for coroutines to co_await (never rejected for HTTP or
  // transport failures); response headers are collected when
  // collectResponseHeaders is set.
  static PromisePtr<HttpGetResult> GetAsync(std::string url, int32_t timeout, HttpHeaders headers,
                                            bool collectResponseHeaders = false, bool followRedirects = true,
                                            std::string username = "", std::string password = "",
                                            int64_t maxDownloadSize = 0);

  // Downloads `url` into `target` so that the target either holds the whole
  // body of a 2xx response or stays as it was: the body goes to a temporary
  // file beside it ("<target>.tms_dld-xxxx-xxxx-xxxx-xxxx"), optionally forced
  // to disk (`sync`), then renamed over the target. The promise is rejected
  // with the exception that stopped the download: std::system_error when the
  // temporary file cannot be made ("safe_fopen(<path>)") or flushed
  // ("fflush(<path>)", "fsync(<path>)"), HttpException for a status outside
  // 200..299 (408, 400 and negative codes included), the file-system
  // library's error when the rename fails. No temporary file is left behind.
  // `protocols` limits the schemes of the request and its redirects as
  // HttpContext::protocols does ("" keeps libcurl's defaults).
  static PromisePtr<void> GetFile(std::string url, std::string target, bool sync, int32_t timeout,
                                  bool stallTimeout, std::string protocols = {});

  // Creates the context's transfer handle and sets every option from the
  // context. A failing option is logged ("Error issuing %s: %d") and skipped.
  static void ConfigureHandle(const HttpContextPtr& context);
};

// The received response headers as callers of HttpClient::Get see them: one
// pair per name ignoring case (the last value and name received), in name
// order, without "Content-Encoding: gzip" since the body arrives decoded.
HttpHeaders CollapseHeaders(const ReceivedHeaders& received);

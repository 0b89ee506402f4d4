/*
 * Turns GET arguments into an exchange context, queues it for the transfer thread and shapes the
 * finished context into a result. The blocking and the awaitable GET share one coroutine and
 * differ in where the exchange's promise is resolved and in who waits. The context carries all
 * state: the caller fills it before submission, the transfer thread works on it while it runs, and
 * the coroutine reads it again once the promise resolves.
 */
#include "foundation/http/HttpClient.h"

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "foundation/http/HttpClientRunner.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/SettingsSource.h"

namespace {

// Exchanges whose URL contains one of these comma-separated texts (a plain,
// case-sensitive substring) log nothing. Empty by default.
constexpr const char* kQuietUrlListSetting = "HttpClientQuietUrls";

bool IsQuietUrl(const std::string& url) {
  const std::string list = GetSettings().getString(kQuietUrlListSetting);
  std::string_view rest = list;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view text = rest.substr(0, comma);
    // Empty entries are skipped because an empty text is found in every URL: without the test,
    // "a,,b" would silence all exchanges.
    if (!text.empty() && url.find(text) != std::string::npos) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}


HttpContextPtr MakeGetContext(const std::string& url, int32_t timeout, const HttpHeaders& headers,
                              bool collectResponseHeaders, bool followRedirects, const std::string& username,
                              const std::string& password, int64_t maxDownloadSize) {
  auto context = std::make_shared<HttpContext>(url, "GET");
  context->timeout = timeout;
  context->headers = headers;
  context->followRedirects = followRedirects;
  context->username = username;
  context->password = password;
  context->collectResponseHeaders = collectResponseHeaders;
  context->maxDownloadSize = maxDownloadSize;
  return context;
}

// The context is taken by value so that the coroutine holds its own reference while it is
// suspended. Body and headers are read only after the await, when the transfer thread has finished
// with them.
PromisePtr<HttpGetResult> RunGet(HttpContextPtr context) {
  const HttpContextPtr done = co_await HttpClient::Submit(context);
  HttpGetResult result;
  result.body = std::move(done->body);
  result.status = done->httpCode;
  if (done->collectResponseHeaders) {
    done->responseHeaders = CollapseHeaders(done->receivedHeaders);
    result.responseHeaders = done->responseHeaders;
  }
  co_return result;
}

}  // namespace

HttpHeaders CollapseHeaders(const ReceivedHeaders& received) {
  HttpHeaders headers;
  const HeaderNameLess less;
  for (const auto& [name, value] : received) {
    // Neither name sorting before the other means they are equal ignoring case. Equal names arrive
    // next to each other, so comparing with the last pair is enough: "Vary: a" followed by "vary:
    // b" leaves only "vary: b".
    if (!headers.empty() && !less(headers.back().first, name) && !less(name, headers.back().first)) {
      headers.back() = {name, value};
    } else {
      headers.emplace_back(name, value);
    }
  }
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (it->first == "Content-Encoding" && it->second == "gzip") {
      headers.erase(it);
      // Erasing invalidates the iterator, so the loop must end here; names are already unique, so
      // no second match is lost.
      break;
    }
  }
  return headers;
}

HttpContextPromisePtr HttpClient::Submit(const HttpContextPtr& context) {
  const LogContextPush requestContext(fmt::format("HCl#{:x}", context->requestId));
  ConfigureHandle(context);
  if (IsQuietUrl(context->url)) context->quiet = true;
  if (!context->quiet) Log::Printf(LogLevel::Debug, "HTTP requesting %s %s", context->verb.c_str(), context->url.c_str());
  // The promise must exist before the context is queued, since completion takes it out of the
  // context and resolves it.
  context->promise = Promise<HttpContextPtr>::Create();
  // Kept here: once queued, the context may be completed and let go of its
  // promise before this function returns.
  HttpContextPromisePtr promise = context->promise;
  // Starting the runner can throw; doing it before the enqueue keeps a failed submission out of
  // the queue.
  HttpClientRunner& runner = HttpClientRunner::GetStarted();
  const LogContextPush clientContext("HttpClient");
  runner.enqueue(context);
  return promise;
}

std::string HttpClient::Get(const std::string& url, int32_t timeout, const HttpHeaders& headers, int64_t* status,
                            HttpHeaders* responseHeaders, bool followRedirects, const std::string& username,
                            const std::string& password, int64_t maxDownloadSize) {
  HttpContextPtr context = MakeGetContext(url, timeout, headers, responseHeaders != nullptr, followRedirects,
                                          username, password, maxDownloadSize);
  // The caller blocks: its wake-up must not wait for a completion thread,
  // which may be the very thread that blocks here, or busy with others that do.
  context->resolveOnTransferThread = true;
  // The flag above has to be set before this call, because completion reads it on the transfer
  // thread. A transport failure does not throw here but shows up as the status code.
  HttpGetResult result = RunGet(std::move(context))->wait();
  if (responseHeaders) *responseHeaders = std::move(result.responseHeaders);
  if (status) *status = result.status;
  return std::move(result.body);
}

PromisePtr<HttpGetResult> HttpClient::GetAsync(std::string url, int32_t timeout, HttpHeaders headers,
                                               bool collectResponseHeaders, bool followRedirects, std::string username,
                                               std::string password, int64_t maxDownloadSize) {
  return RunGet(MakeGetContext(url, timeout, headers, collectResponseHeaders, followRedirects, username, password,
                               maxDownloadSize));
}

#include "foundation/http/HttpCallbacks.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "foundation/http/HttpContext.h"
#include "foundation/http/HttpExceptions.h"
#include "foundation/http/TlsKeyLog.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/LogContext.h"
#include "foundation/url/Url.h"

namespace {

// Without Content-Length limit, at most this much is reserved up front for
// an announced body: the announcement may lie.
constexpr int64_t kMaxBodyReservation = 4 << 20;

constexpr std::string_view kTarnHeaderPrefix = "X-Tarn-";

// Runs one callback body; an exception ends in the log and a 0 result, which
// makes libcurl end the exchange with a write error (the progress callback's
// 0 lets it go on).
template <typename Function>
auto Guarded(Function&& function) -> decltype(function()) {
  try {
    return function();
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "HttpClient: Exception thrown in HeaderReceived: %s", e.what());
  } catch (...) {
    Log::Printf(LogLevel::Error, "HttpClient: Unknown exception thrown in HeaderReceived");
  }
  return 0;
}

HttpContext& ContextOf(void* context, const char* missing) {
  if (!context) throw std::invalid_argument(missing);
  return *static_cast<HttpContext*>(context);
}

std::size_t ByteCount(std::size_t size, std::size_t count) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(size, count, &bytes)) throw std::overflow_error("Overflow in nmemb * size");
  return bytes;
}

// Counts the bytes against the limit; false (and the context marked) once
// the body has grown past it.
bool WithinLimit(HttpContext& context, std::size_t bytes) {
  context.bodyBytes += static_cast<int64_t>(bytes);
  if (context.maxDownloadSize > 0 && context.bodyBytes > context.maxDownloadSize) {
    context.bodyLimitExceeded = true;
    return false;
  }
  return true;
}

// Makes room for `needed` bytes of body. The first block is the announced
// size up to a bound (the announcement may lie); after that the body doubles,
// or grows to an announced size not far beyond, never past it, so that a body
// whose size was announced ends in a block of that size rather than in one
// up to twice as large, which it would keep while it is parsed.
void GrowBody(HttpContext& context, std::size_t needed) {
  curl_off_t announced = 0;
  if (curl_easy_getinfo(context.handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) {
    announced = -1;
  }
  std::size_t capacity = needed;
  if (context.body.empty()) {
    const int64_t bound = context.maxDownloadSize > 0 ? context.maxDownloadSize : kMaxBodyReservation;
    if (announced > 0) capacity = std::max(needed, static_cast<std::size_t>(std::min<int64_t>(announced, bound)));
  } else {
    capacity = std::max(needed, 2 * context.body.capacity());
    if (announced > 0 && static_cast<uint64_t>(announced) >= needed) {
      // An announced size within twice the doubled block is taken in one
      // step: a large body is copied once more at most, not once per
      // doubling, and a lie costs no more than four times what has arrived.
      const auto size = static_cast<std::size_t>(announced);
      capacity = size <= 2 * capacity ? size : capacity;
    }
  }
  // A fresh string takes exactly the capacity asked for; reserve() on the
  // body itself would round it up to twice the old capacity.
  std::string grown;
  grown.reserve(capacity);
  grown.append(context.body);
  context.body.swap(grown);
}

bool IsTarnHeader(std::string_view name) {
  if (name.size() < kTarnHeaderPrefix.size()) return false;
  return std::equal(kTarnHeaderPrefix.begin(), kTarnHeaderPrefix.end(), name.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::size_t simple_write_callback(char* data, std::size_t size, std::size_t count, void* context) {
  return Guarded([&]() -> std::size_t {
    if (size == 0 || count == 0) return 0;
    HttpContext& ctx = ContextOf(context, "Missing userdata");
    const std::size_t bytes = ByteCount(size, count);
    if (!WithinLimit(ctx, bytes)) return 0;
    if (ctx.body.size() + bytes > ctx.body.capacity()) GrowBody(ctx, ctx.body.size() + bytes);
    ctx.body.append(data, bytes);
    return bytes;
  });
}

std::size_t simple_download_file_callback(char* data, std::size_t size, std::size_t count, void* context) {
  return Guarded([&]() -> std::size_t {
    if (size == 0 || count == 0) return 0;
    HttpContext& ctx = ContextOf(context, "Missing userdata");
    const std::size_t bytes = ByteCount(size, count);
    if (!WithinLimit(ctx, bytes)) return 0;
    long status = 0;
    curl_easy_getinfo(ctx.handle.get(), CURLINFO_RESPONSE_CODE, &status);
    // The body of an error response never reaches the file.
    if (status < 200 || status > 299) return bytes;
    return std::fwrite(data, 1, bytes, ctx.downloadFile);
  });
}

std::size_t HeaderReceived(char* line, std::size_t size, std::size_t count, void* context) {
  return Guarded([&]() -> std::size_t {
    if (size == 0 || count == 0) return 0;
    HttpContext& ctx = ContextOf(context, "Missing userdata");
    const std::size_t bytes = ByteCount(size, count);
    const std::string_view text(line, bytes);
    const std::size_t colon = text.find(':');
    // Status lines and the empty line that ends a header block.
    if (colon == std::string_view::npos) return bytes;
    std::string_view value = text.substr(colon + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back())) value.remove_suffix(1);
    ctx.receivedHeaders.emplace(std::string(text.substr(0, colon)), std::string(value));
    return bytes;
  });
}

int ProgressCallback(void* context, double downloadTotal, double downloadNow, double uploadTotal, double uploadNow) {
  return Guarded([&]() -> int {
    HttpContext& ctx = ContextOf(context, "Missing clientData");
    const HttpContextPtr owner = ctx.shared_from_this();
    if (!ctx.progress) return 0;
    const auto offset = static_cast<uint64_t>(ctx.resumeOffset);
    const auto whole = [](double value) { return static_cast<uint64_t>(value); };
    bool goOn;
    if (downloadTotal > 0 || downloadNow > 0) {
      goOn = ctx.progress(owner, offset + whole(downloadTotal), offset + whole(downloadNow));
    } else if (uploadTotal > 0 || uploadNow > 0) {
      goOn = ctx.progress(owner, offset + whole(uploadTotal), offset + whole(uploadNow));
    } else {
      goOn = ctx.progress(owner, 0, 0);
    }
    return goOn ? 0 : 1;
  });
}

bool IsSameOrigin(const std::string& a, const std::string& b) {
  const Url first(a);
  const Url second(b);
  return first.GetPart(UrlPart::Scheme) == second.GetPart(UrlPart::Scheme) &&
         first.GetPart(UrlPart::Host) == second.GetPart(UrlPart::Host) && first.GetPort() == second.GetPort();
}

int PrereqCallback(void* context, char* primaryIp, char* localIp, int primaryPort, int localPort) {
  auto& ctx = *static_cast<HttpContext*>(context);
  const LogContextPush logContext(fmt::format("HCl#{:x}", ctx.requestId));
  if (ctx.headers.empty()) return CURL_PREREQFUNC_OK;
  try {
    CURL* handle = ctx.handle.get();
    long redirects = 0;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
    if (redirects > 0) {
      const char* effective = nullptr;
      curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
      if (IsSameOrigin(effective ? effective : "", ctx.url)) return CURL_PREREQFUNC_OK;
    }
    std::unique_ptr<curl_slist, CurlSlistFree> list;
    bool dropped = false;
    for (const auto& [name, value] : ctx.headers) {
      if (redirects > 0 && IsTarnHeader(name)) {
        dropped = true;
        continue;
      }
      const std::string line = fmt::format("{}: {}", name, value);
      curl_slist* longer = curl_slist_append(list.get(), line.c_str());
      if (!longer) throw std::bad_alloc();
      list.release();
      list.reset(longer);
    }
    if (dropped) Log::Printf(LogLevel::Debug, "Dropping X-Tarn-* headers due to cross-origin redirect");
    ThrowIfCurlEasyError(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get()));
    ctx.slistHeaders = std::move(list);
    return CURL_PREREQFUNC_OK;
  } catch (const std::exception& e) {
    Log::Format(LogLevel::Error, "[HttpClient] Pre-request setup failed; aborting: {}", e.what());
    return CURL_PREREQFUNC_ABORT;
  }
}

CURLcode SSLCTXCallback(CURL* handle, void* tlsContext, void* userData) {
  InstallTlsKeyLog(tlsContext);
  return CURLE_OK;
}

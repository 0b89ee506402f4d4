#include "server_client/TarnClient.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "foundation/http/HttpClient.h"
#include "foundation/http/HttpContext.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/system/LocalServer.h"
#include "foundation/text/CryptoHash.h"
#include "foundation/text/StringUtils.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/url/HttpOrigin.h"
#include "foundation/url/QueryString.h"
#include "foundation/url/QueryValue.h"
#include "foundation/url/Url.h"
#include "foundation/xml/PackedXmlDocument.h"
#include "foundation/xml/Xml.h"
#include "server_client/ClientCapabilities.h"
#include "server_client/FetchedDocument.h"
#include "server_client/MainServerApi.h"
#include "server_client/TimedCache.h"

namespace {

constexpr int64_t kDocumentCacheMaxAge = 30;
constexpr int kDocumentCacheSweepPeriod = 50;
// Documents of at least this much text are cached as text (CachedDocument).
constexpr std::size_t kLargeCachedDocument = 1 << 20;

// Keys and URLs come from documents of other programs: whatever they name,
// main-server transfers never speak anything but HTTP.
constexpr const char* kAllowedProtocols = "http,https";

// The cache key of a GET: the SHA-1 of the URL and every header's name and
// value, concatenated without separators.
std::string DocumentCacheKey(const std::string& url, const HttpHeaders& headers) {
  CryptoHash hash(kSha1Nid);
  hash.Update(url);
  for (const auto& [name, value] : headers) {
    hash.Update(name);
    hash.Update(value);
  }
  return hash.HexDigest();
}

// The text a POST sends: the body headers as "name: value" lines and an
// empty line before the body, or the body alone.
std::string PostText(const HttpHeaders& bodyHeaders, const std::string& body) {
  if (bodyHeaders.empty()) return body;
  std::string text;
  for (const auto& [name, value] : bodyHeaders) text += name + ": " + value + "\r\n";
  text += "\r\n";
  return text + body;
}

HttpContextPromisePtr SubmitRestricted(const std::string& verb, const std::string& url, int32_t timeout,
                                       const HttpHeaders& headers, const std::string& postData,
                                       int64_t maxDownloadSize) {
  auto context = std::make_shared<HttpContext>(verb, url, timeout, headers, postData, maxDownloadSize);
  context->protocols = kAllowedProtocols;
  return HttpClient::Submit(context);
}

}  // namespace

std::shared_ptr<TarnClient> TarnClient::Create(ServerConnection server, std::shared_ptr<const ClientCapabilities> profile,
                                               int32_t timeout) {
  return std::make_shared<TarnClient>(Token{}, std::move(server), std::move(profile), timeout);
}

TarnClient::TarnClient(Token, ServerConnection server, std::shared_ptr<const ClientCapabilities> profile, int32_t timeout)
    : timeout_(timeout),
      server_(std::move(server)),
      profile_(std::move(profile)),
      rootedKeyOrigin_(RootedKeyOrigin(server_.url)) {}

std::string TarnClient::baseUrl() const {
  return IsLocalServer(server_.machineIdentifier) ? std::string(kLocalServerBaseUrl) : server_.url;
}

std::string_view TarnClient::tokenName() const { return server_.useApiToken ? kTarnApiTokenHeader : kTarnTokenHeader; }

std::string TarnClient::tokenFor(const std::string& url, bool withAdminFallback) const {
  // Each token is tied to the origin of the server it opens, whatever the
  // record claims to be: a record or URL built from a document must not be
  // able to send a token elsewhere.
  if (!server_.accessToken.empty()) return SameHttpOrigin(url, baseUrl()) ? server_.accessToken : std::string();
  if (withAdminFallback && IsLocalServer(server_.machineIdentifier)) {
    return SameHttpOrigin(url, std::string(kLocalServerBaseUrl)) ? GetLocalAdminToken() : std::string();
  }
  if (server_.machineIdentifier == kOnlineServerIdentifier) {
    const SettingsSource& settings = GetSettings();
    if (SameHttpOrigin(url, settings.getString("TarnOnlineUrl"))) return settings.getString("TarnOnlineToken");
  }
  return {};
}

std::string TarnClient::joinToBaseUrl(const std::string& key) const {
  if (key.empty() || key.front() != '/') return JoinUrl(baseUrl(), key);
  if (IsLocalServer(server_.machineIdentifier)) {
    static NoDestructor<std::string> localOrigin(RootedKeyOrigin(std::string(kLocalServerBaseUrl)));
    return *localOrigin + key;
  }
  return rootedKeyOrigin_ + key;
}

std::string TarnClient::urlForKey(const std::string& key, bool withToken) const {
  // A key starting with "/" (the common case) has no scheme: it is neither
  // a URL of its own nor one of those kept as they are.
  if (key.empty() || key.front() != '/') {
    if (const Url parsed(key); parsed.valid()) {
      if (ToLower(parsed.GetPart(UrlPart::Scheme)) != "tarn") return key;
      const std::string value = QueryValue(parsed.GetPart(UrlPart::Query), "url");
      if (value.empty()) return key;
      std::string decoded;
      if (TryUrlDecode(value, decoded)) return decoded;
      Log::Printf(LogLevel::Debug, "TarnClient: failed to decode invalid url parameter: %s", value.c_str());
      return key;
    }
    if (key.starts_with("rtmp://") || key.starts_with("rtmpe://") || key.starts_with("file:")) return key;
  }

  std::string url = joinToBaseUrl(key);
  if (withToken) {
    if (std::string token = tokenFor(url, true); !token.empty()) {
      QueryParameters parameters(url);
      parameters.set(std::string(tokenName()), std::move(token));
      url += parameters.toString();
    }
  }
  return url;
}

PromisePtr<FetchedDocument> TarnClient::fetchDocument(std::string url, PagingRequest paging, std::string body,
                                                      HttpHeaders bodyHeaders, HttpHeaders headers) {
  // Everything this download needs from the client is read before the first
  // suspension, so nothing after it depends on the client still existing.
  if (std::string token = tokenFor(url, false); !token.empty()) {
    headers.emplace_back(tokenName(), std::move(token));
  }
  if (paging.start != 0 || paging.size != 0) {
    headers.emplace_back(kContainerStartHeader, std::to_string(paging.start));
    headers.emplace_back(kContainerSizeHeader, std::to_string(paging.size));
    Log::Printf(LogLevel::Debug, "Downloading document %s, paging as %d + %d", url.c_str(), paging.start,
                paging.size);
  } else {
    Log::Printf(LogLevel::Debug, "Downloading document %s", url.c_str());
  }
  headers.emplace_back(kInternalRequestHeader, "1");
  const std::string text = PostText(bodyHeaders, body);
  if (profile_ && url.find(kClientCapabilitiesHeader) == std::string::npos) {
    if (std::string capabilities = profile_->getCapabilities(); !capabilities.empty()) {
      headers.emplace_back(kClientCapabilitiesHeader, std::move(capabilities));
    }
  }

  FetchedDocument fetched;
  HttpContextPtr exchange;
  if (!body.empty()) {
    exchange = co_await SubmitRestricted("POST", url, timeout_, headers, text, 0);
  } else {
    std::string cacheKey = DocumentCacheKey(url, headers);
    if (std::shared_ptr<CachedDocument> cached = DocumentCache().lookup(cacheKey)) {
      Log::Printf(LogLevel::Debug, "Cache hit for document %s", url.c_str());
      fetched.document = std::move(cached);
      co_return fetched;
    }
    exchange = co_await MakeGetRequest(url, timeout_, headers, 0);
    // An error reply that happens to be XML answers this call only: cached,
    // it would hide the error behind the status -1 for as long as it is
    // asked for.
    if (exchange->httpCode >= 200 && exchange->httpCode <= 299) fetched.cacheKey = std::move(cacheKey);
  }

  fetched.status = exchange->httpCode;
  if (exchange->body.size() < 2) {
    Log::Printf(LogLevel::Error, "HTTP %ld downloading url %s", static_cast<long>(fetched.status), url.c_str());
    fetched.cacheKey.clear();
    co_return fetched;
  }
  fetched.document = std::make_shared<CachedDocument>();
  fetched.document->text.swap(exchange->body);
  fetched.fresh = true;
  fetched.url = std::move(url);
  co_return fetched;
}

std::shared_ptr<PackedXmlDocument> FetchedDocument::tree() {
  if (document->tree) return document->tree;
  // Downloaded documents are only ever read (a cached one by all its readers
  // at once), so they are kept in the packed read-only form.
  auto parsed = std::make_shared<PackedXmlDocument>(document->text);
  if (cacheKey.empty()) {
    // Not to be cached: the text is not needed any more; its memory is, by
    // the objects the caller makes from the tree next.
    if (fresh) std::string().swap(document->text);
    return parsed;
  }
  if (document->text.size() < kLargeCachedDocument) {
    document->tree = parsed;
    std::string().swap(document->text);
  }
  cache();
  return parsed;
}

void FetchedDocument::cache() {
  if (cacheKey.empty()) return;
  Log::Printf(LogLevel::Debug, "Caching document %s as %s", url.c_str(), cacheKey.c_str());
  DocumentCache().store(cacheKey, document);
  cacheKey.clear();
}

PromisePtr<DocumentDownload> TarnClient::downloadDocument(std::string url, PagingRequest paging, std::string body,
                                                          HttpHeaders bodyHeaders, HttpHeaders headers) {
  FetchedDocument fetched =
      co_await fetchDocument(std::move(url), paging, std::move(body), std::move(bodyHeaders), std::move(headers));
  if (!fetched.document) co_return DocumentDownload{nullptr, fetched.status};
  co_return DocumentDownload{fetched.tree(), fetched.status};
}

bool IsAbsoluteUrl(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kPrefixes = {"http://", "https://", "tarn://", "rtmp://",
                                                                "rtmpe://"};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [text](std::string_view prefix) { return text.starts_with(prefix); });
}

std::string JoinUrl(const std::string& base, const std::string& key) {
  if (base.empty()) return key;
  if (key.empty()) return base;
  if (IsAbsoluteUrl(key)) return key;
  if (key.front() == '/') return RootedKeyOrigin(base) + key;
  return base.back() == '/' ? base + key : base + "/" + key;
}

std::string RootedKeyOrigin(const std::string& base) {
  if (!IsAbsoluteUrl(base)) return {};
  const Url parsed(base);
  if (!parsed.valid()) return {};
  std::string origin = parsed.GetPart(UrlPart::Scheme) + "://" + parsed.GetPart(UrlPart::Host);
  if (const std::string port = parsed.GetPart(UrlPart::Port); !port.empty()) origin += ":" + port;
  return origin;
}

HttpContextPromisePtr MakeGetRequest(const std::string& url, int32_t timeout, const HttpHeaders& headers,
                                     int64_t maxDownloadSize) {
  return SubmitRestricted("GET", url, timeout, headers, "", maxDownloadSize);
}

TimedCache<CachedDocument>& DocumentCache() {
  static NoDestructor<TimedCache<CachedDocument>> cache(kDocumentCacheMaxAge, kDocumentCacheSweepPeriod);
  return *cache;
}

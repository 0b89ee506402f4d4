#include "server_client/TarnClient.h"

#include <cctype>
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/http/HttpClient.h"
#include "foundation/http/HttpContext.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/system/LocalServer.h"
#include "foundation/text/CryptoHash.h"
#include "foundation/text/StringUtils.h"
#include "foundation/threads/CancelSignal.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/url/HttpOrigin.h"
#include "foundation/url/QueryString.h"
#include "foundation/url/QueryValue.h"
#include "foundation/url/Url.h"
#include "foundation/xml/PackedXmlDocument.h"
#include "foundation/xml/Xml.h"
#include "server_client/ClientCapabilities.h"
#include "server_client/DocumentFlight.h"
#include "server_client/FetchedDocument.h"
#include "server_client/MainServerApi.h"
#include "server_client/TimedCache.h"

namespace {

// The texts one after the other in one string sized for all of them: `+`
// copies its first text and then grows the copy, two allocations where one
// does, for every URL an item's resources are given.
std::string Joined(std::string_view first, std::string_view second, std::string_view third = {}) {
  std::string joined;
  joined.reserve(first.size() + second.size() + third.size());
  joined.append(first).append(second).append(third);
  return joined;
}

constexpr int64_t kDocumentCacheMaxAge = 30;
constexpr int kDocumentCacheSweepPeriod = 50;
// Documents of at least this much text that the packed form cannot hold are
// cached as text (CachedDocument).
constexpr std::size_t kLargeCachedDocument = 1 << 20;
// What the HTTP client reports for an exchange that ran out of time, and for
// one its request's cancellation ended (minus libcurl's "aborted by
// callback"): a GET that stops waiting for an identical one says the same.
constexpr int64_t kTimedOutStatus = 408;
constexpr int64_t kCancelledStatus = -42;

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

const std::string& TarnClient::rootedOrigin() const {
  if (IsLocalServer(server_.machineIdentifier)) {
    static NoDestructor<std::string> localOrigin(RootedKeyOrigin(std::string(kLocalServerBaseUrl)));
    return *localOrigin;
  }
  return rootedKeyOrigin_;
}

std::string TarnClient::joinToBaseUrl(const std::string& key) const {
  if (key.empty() || key.front() != '/') return JoinUrl(baseUrl(), key);
  return Joined(rootedOrigin(), key);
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

void TarnClient::urlForKeyInto(const std::string& key, bool withToken, std::string& out) const {
  // A key starting with "/" without a token is only joined to the origin:
  // written over what `out` held, in the room it already has.
  if (withToken || key.empty() || key.front() != '/') {
    out = urlForKey(key, withToken);
    return;
  }
  out.assign(rootedOrigin()).append(key);
}

DocumentRequest TarnClient::makeRequest(std::string url, PagingRequest paging, std::string body,
                                        HttpHeaders bodyHeaders, HttpHeaders headers) const {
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
  DocumentRequest request;
  request.postText = PostText(bodyHeaders, body);
  if (profile_ && url.find(kClientCapabilitiesHeader) == std::string::npos) {
    if (std::string capabilities = profile_->getCapabilities(); !capabilities.empty()) {
      headers.emplace_back(kClientCapabilitiesHeader, std::move(capabilities));
    }
  }
  request.post = !body.empty();
  if (!request.post) request.cacheKey = DocumentCacheKey(url, headers);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.timeout = timeout_;
  return request;
}

namespace {

// When a GET starting now must have its document, by its time limit.
DocumentFlight::Deadline DeadlineOf(const DocumentRequest& request) {
  return std::chrono::steady_clock::now() + std::chrono::seconds(request.timeout);
}

// What a GET that missed the cache does next: use what the cache holds now,
// wait for an identical GET, fly on its own, or own a new flight.
DocumentFlights::Claim ClaimDocument(const DocumentRequest& request, DocumentFlight::Deadline deadline) {
  return InFlightDocuments().claim(request.cacheKey, deadline,
                                   [&request] { return DocumentCache().recheck(request.cacheKey); });
}

FetchedDocument FromCache(std::shared_ptr<const CachedDocument> cached, const std::string& url) {
  Log::Printf(LogLevel::Debug, "Cache hit for document %s", url.c_str());
  FetchedDocument fetched;
  fetched.document = std::move(cached);
  return fetched;
}

FetchedDocument FromFlight(SharedDocument shared, std::string url) {
  FetchedDocument fetched;
  fetched.document = std::move(shared.document);
  fetched.status = shared.status;
  fetched.failure = std::move(shared.failure);
  fetched.url = std::move(url);
  return fetched;
}

// What a reply of fewer than 2 bytes yields: no document, with the status.
FetchedDocument WithoutDocument(int64_t status, const std::string& url) {
  Log::Printf(LogLevel::Error, "HTTP %ld downloading url %s", static_cast<long>(status), url.c_str());
  FetchedDocument fetched;
  fetched.status = status;
  return fetched;
}

}  // namespace

PromisePtr<FetchedDocument> TarnClient::fetchDocument(DocumentRequest request) {
  if (request.post) co_return co_await transferDocument(std::move(request), nullptr);
  if (std::shared_ptr<const CachedDocument> cached = DocumentCache().lookup(request.cacheKey)) {
    co_return FromCache(std::move(cached), request.url);
  }
  const DocumentFlight::Deadline deadline = DeadlineOf(request);
  for (;;) {
    DocumentFlights::Claim claim = ClaimDocument(request, deadline);
    if (claim.cached) co_return FromCache(std::move(claim.cached), request.url);
    if (!claim.joined) co_return co_await transferDocument(std::move(request), std::move(claim.owned));
    // Bounded by the owner's time limit, which ends no later than a second
    // after this one's.
    SharedDocument shared = co_await claim.joined->outcome();
    if (!shared.claimAgain) co_return FromFlight(std::move(shared), std::move(request.url));
  }
}

FetchedDocument TarnClient::fetchDocumentHere(DocumentRequest request) {
  if (std::shared_ptr<const CachedDocument> cached = DocumentCache().lookup(request.cacheKey)) {
    return FromCache(std::move(cached), request.url);
  }
  const std::shared_ptr<CancelSignal> cancel = CurrentCancelSignal();
  const DocumentFlight::Deadline deadline = DeadlineOf(request);
  for (;;) {
    DocumentFlights::Claim claim = ClaimDocument(request, deadline);
    if (claim.cached) return FromCache(std::move(claim.cached), request.url);
    if (!claim.joined) return transferDocument(std::move(request), std::move(claim.owned))->wait();
    std::optional<SharedDocument> shared = claim.joined->waitUntil(deadline, cancel.get());
    if (!shared) {
      // As this GET's own exchange would have ended.
      return WithoutDocument(cancel && cancel->IsCancelled() ? kCancelledStatus : kTimedOutStatus, request.url);
    }
    // A request cancelled too takes the cancelled outcome rather than a new
    // exchange, which its cancellation would end at once.
    if (!shared->claimAgain || (cancel && cancel->IsCancelled())) {
      return FromFlight(std::move(*shared), std::move(request.url));
    }
  }
}

PromisePtr<FetchedDocument> TarnClient::transferDocument(DocumentRequest request,
                                                         std::shared_ptr<FlightOwnership> flight) {
  // Taken before the exchange: its ending with this request's cancellation
  // says nothing about the document to the GETs waiting for it.
  const std::shared_ptr<CancelSignal> cancel = CurrentCancelSignal();
  HttpContextPtr exchange;
  if (request.post) {
    exchange = co_await SubmitRestricted("POST", request.url, request.timeout, request.headers, request.postText, 0);
  } else {
    exchange = co_await MakeGetRequest(request.url, request.timeout, request.headers, 0);
  }
  const int64_t status = exchange->httpCode;
  FetchedDocument fetched;
  fetched.flight = std::move(flight);
  if (status < 0 && cancel && cancel->IsCancelled()) fetched.share(SharedDocument::ClaimAgain());

  if (exchange->body.size() < 2) {
    fetched.share(SharedDocument::Of(nullptr, status));
    co_return WithoutDocument(status, request.url);
  }
  fetched.status = status;
  // An error reply that happens to be XML answers this call only: cached,
  // it would hide the error behind the status -1 for as long as it is
  // asked for.
  if (!request.post && status >= 200 && status <= 299) fetched.cacheKey = std::move(request.cacheKey);
  fetched.document = std::make_shared<const CachedDocument>(CachedDocument{nullptr, std::move(exchange->body)});
  fetched.fresh = true;
  fetched.url = std::move(request.url);
  co_return fetched;
}

std::size_t CachedDocument::heldBytes() const {
  // An empty text's few bytes lie within the object.
  return sizeof(*this) + (tree ? tree->heldBytes() : 0) + (text.empty() ? 0 : text.capacity());
}

void FetchedDocument::pack() {
  if (!fresh) return;
  fresh = false;
  if (std::shared_ptr<PackedXmlDocument> packed = PackedXmlDocument::Packed(document->text)) {
    // The text is freed here, unless a waiting GET holds it.
    document = std::make_shared<const CachedDocument>(CachedDocument{std::move(packed), {}});
    cache();
    share(SharedDocument::Of(document, status));
  } else if (document->text.size() >= kLargeCachedDocument) {
    share(SharedDocument::Of(document, status));
  }
}

std::shared_ptr<PackedXmlDocument> FetchedDocument::tree() {
  if (failure) std::rethrow_exception(failure);
  pack();
  if (document->tree) return document->tree;
  // Text the packed form refused (now or when it was cached as text).
  std::shared_ptr<PackedXmlDocument> parsed;
  try {
    parsed = PackedXmlDocument::Tree(document->text);
  } catch (...) {
    share(SharedDocument::Failed(status, std::current_exception()));
    throw;
  }
  if (document->text.size() < kLargeCachedDocument) {
    document = std::make_shared<const CachedDocument>(CachedDocument{parsed, {}});
  }
  cache();
  share(SharedDocument::Of(document, status));
  return parsed;
}

void FetchedDocument::cache() {
  if (cacheKey.empty()) return;
  Log::Printf(LogLevel::Debug, "Caching document %s as %s", url.c_str(), cacheKey.c_str());
  DocumentCache().store(cacheKey, document);
  cacheKey.clear();
}

void FetchedDocument::share(SharedDocument outcome) {
  if (flight) flight->settle(std::move(outcome));
}

PromisePtr<DocumentDownload> TarnClient::downloadDocument(std::string url, PagingRequest paging, std::string body,
                                                          HttpHeaders bodyHeaders, HttpHeaders headers) {
  // Everything this download needs from the client is read before the first
  // suspension, so nothing after it depends on the client still existing.
  FetchedDocument fetched = co_await fetchDocument(
      makeRequest(std::move(url), paging, std::move(body), std::move(bodyHeaders), std::move(headers)));
  if (fetched.failure) std::rethrow_exception(fetched.failure);
  if (!fetched.document) co_return DocumentDownload{nullptr, fetched.status};
  co_return DocumentDownload{fetched.tree(), fetched.status};
}

bool IsAbsoluteUrl(std::string_view text) {
  // Asked of every key and container key an item's URLs are joined from,
  // most of which start with "/": the first byte settles those.
  if (text.empty()) return false;
  switch (text.front()) {
    case 'h':
      return text.starts_with("http://") || text.starts_with("https://");
    case 't':
      return text.starts_with("tarn://");
    case 'r':
      return text.starts_with("rtmp://") || text.starts_with("rtmpe://");
    default:
      return false;
  }
}

std::string JoinUrl(const std::string& base, const std::string& key) {
  if (base.empty()) return key;
  if (key.empty()) return base;
  if (IsAbsoluteUrl(key)) return key;
  if (key.front() == '/') return Joined(RootedKeyOrigin(base), key);
  return base.back() == '/' ? Joined(base, key) : Joined(base, "/", key);
}

const std::string& JoinUrlInto(const std::string& base, const std::string& key, std::string& joined) {
  // The cases in which JoinUrl gives the key as it is.
  if (base.empty() || (!key.empty() && (IsAbsoluteUrl(key) || (key.front() == '/' && !IsAbsoluteUrl(base))))) {
    return key;
  }
  joined = JoinUrl(base, key);
  return joined;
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

TimedCache<const CachedDocument>& DocumentCache() {
  static NoDestructor<TimedCache<const CachedDocument>> cache(
      kDocumentCacheMaxAge, kDocumentCacheSweepPeriod, TimedCacheNow,
      [](const CachedDocument& document) { return document.heldBytes(); });
  return *cache;
}

bool DropAgedDocuments() { return DocumentCache().sweepStale() > 0; }

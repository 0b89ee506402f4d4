// The client of one main server's XML API: turns keys (paths of the server,
// or URLs) into full URLs and downloads XML documents from the server, with
// its token, paging, the internal-request marker and, when it serves a DLNA
// client, that client's capability string. GET documents are kept for 30
// seconds in a process-wide cache (DocumentCache), parsed; GETs of the same
// document made at the same time share one transfer (DocumentFlight).
//
// Tokens go only where they belong: a token is attached to a URL or request
// only when its destination has the origin (scheme, host, port) of the server
// the token is for, so a key or URL taken from a document cannot carry a
// token elsewhere. Transfers use http and https only.
//
// Ownership: always held through the shared handle made by Create. A
// download does not keep its client alive; its caller does, until the
// promise is settled.
//
// Threading: a client is immutable after Create and may be used from any
// thread. A download starts on the caller's thread and, when it has to wait
// for the network, continues on the HTTP client's completion thread with the
// caller's log context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/http/HttpHeaders.h"
#include "foundation/threads/Promise.h"
#include "server_client/ServerConnection.h"

class ClientCapabilities;
struct DocumentRequest;
struct FetchedDocument;
class FlightOwnership;
class HttpContext;
class TarnContainer;
class TarnItem;
class TarnMedia;
class TarnPart;
class PackedXmlDocument;
template <typename Value>
class TimedCache;

// Paging of a partial listing: the index of the first child and how many
// children; both zero means no paging.
struct PagingRequest {
  int32_t start = 0;
  int32_t size = 0;
};

// What a document download yields: the parsed document (empty when the reply
// held fewer than 2 bytes) and the status as the HTTP client reports it (see
// HttpContext::httpCode: 408 after the time limit, negative for a transport
// failure), or -1 when the document came from the cache.
using DocumentDownload = std::pair<std::shared_ptr<PackedXmlDocument>, int64_t>;

// What a container download yields: the container (empty when none could be
// built) and the status of its document's download, as DocumentDownload.
using ContainerDownload = std::pair<std::shared_ptr<TarnContainer>, int64_t>;

class TarnClient : public std::enable_shared_from_this<TarnClient> {
  struct Token {
    explicit Token() = default;
  };

 public:
  // A client of `server`; `profile` (may be empty; a client profile in
  // practice) is the DLNA client on whose behalf requests are made; `timeout` in seconds applies to every
  // request of this client.
  static std::shared_ptr<TarnClient> Create(ServerConnection server, std::shared_ptr<const ClientCapabilities> profile,
                                            int32_t timeout);

  // Use Create.
  TarnClient(Token, ServerConnection server, std::shared_ptr<const ClientCapabilities> profile, int32_t timeout);
  TarnClient(const TarnClient&) = delete;
  TarnClient& operator=(const TarnClient&) = delete;

  const ServerConnection& server() const { return server_; }
  const std::shared_ptr<const ClientCapabilities>& profile() const { return profile_; }
  int32_t timeout() const { return timeout_; }

  // The base URL of this client's server: the local server's loopback URL
  // when the record names the local server, else the record's url.
  std::string baseUrl() const;

  // The full URL of `key`:
  // - an absolute URL stays as it is, except a "tarn" URL (scheme compared
  //   ignoring case) with a non-empty "url" query parameter, which gives that
  //   parameter percent-decoded (when it does not decode, the key, with a
  //   DEBUG line);
  // - a key starting with "rtmp://", "rtmpe://" or "file:" stays as it is;
  // - any other key is joined to baseUrl() with JoinUrl.
  // With `withToken`, a path key gets the server's token as the query
  // parameter "X-Tarn-Token" ("X-Tarn-Api-Token" when the record says so):
  // the record's own token, else the local admin token for the local server
  // or the preference TarnOnlineToken for the online service, each only when
  // the URL has the origin that token is for. Absolute keys never get one.
  std::string urlForKey(const std::string& key, bool withToken = false) const;
  // urlForKey(key, withToken) into `out`, reusing its room (`out` is not `key`).
  void urlForKeyInto(const std::string& key, bool withToken, std::string& out) const;

  // Downloads the document at `url`. The request carries, in this order,
  // `headers`, the token (as urlForKey chooses it, but as a header and only
  // for a URL of the token's origin), the paging pair when paging is not
  // zero, "X-Tarn-Internal-Request: 1" and, with a profile and unless the
  // URL already names it, "X-Tarn-Client-Capabilities".
  // With a non-empty `body` it is a POST of `body`, preceded by each of
  // `bodyHeaders` as a "name: value" CR LF line and one empty CR LF line when
  // there are any; a POST never meets the cache. Otherwise it is a GET that a
  // recent identical GET (same URL and header list) answers from the cache,
  // with the status -1 and no request (the same document, except for a large
  // one the packed form cannot hold, cached as text and parsed for each use).
  // A GET that misses the cache while an identical one is under way, and that
  // one's time limit ends no later than its own, waits for it and yields what
  // it yields (its document, status or failure) without a request of its
  // own; when that one stops because its own request was cancelled, the
  // waiting GETs claim the document anew.
  // The promise yields the document and the status: no document when the
  // reply held fewer than 2 bytes (logged at ERROR). A reply that is not
  // well-formed XML rejects it. Only replies with a 2xx status are cached; an
  // error reply that parses is still returned, with its own status.
  PromisePtr<DocumentDownload> downloadDocument(std::string url, PagingRequest paging, std::string body,
                                                HttpHeaders bodyHeaders, HttpHeaders headers);

  // Downloads the listing at `key` (made a URL with urlForKey, no token) with
  // downloadDocument and turns its "MediaContainer" root into a container
  // for `key`: the root's attributes and one object (makeItem) per element
  // child, in document order. A child with "deferred" = "1" is replaced by
  // the single element of the document behind its "key", fetched without
  // blocking any thread. Any failure (no document, another root element, a
  // deferred child without key or whose document does not hold exactly one
  // element, a child no object is made for) gives an empty container with
  // the status and one ERROR line. A reply that is not well-formed XML
  // rejects the promise. Keeps this client alive until it settles.
  // A listing of 1 MiB of text or more that the packed form cannot hold
  // (fresh or cached as text) is read one child at a time and never held as
  // a whole tree; anything unusual about it (a fault, a deferred child) is
  // left to the tree, so the outcome and the log lines are the same either
  // way.
  // Defined in TarnClientContainer.cpp.
  PromisePtr<ContainerDownload> downloadContainer(std::string key, PagingRequest paging, std::string body,
                                                  HttpHeaders bodyHeaders, HttpHeaders headers);
  // Receives the objects of a listing read one child at a time.
  using ItemSink = std::function<void(std::shared_ptr<TarnItem>)>;

  // downloadContainer of a GET, waited for on this thread, which also reads
  // the listing (the objects are made in the memory of the thread that uses
  // them); its exception is rethrown. Waiting for an identical GET under
  // way ends at this client's time limit (status 408) or when this thread's
  // request is cancelled (the status of an exchange that cancellation ends),
  // as this GET's own exchange would have.
  // With `sink`, each object is handed to it as soon as it is made, and the
  // container comes back without items; the sink may then have received
  // objects of a listing that fails in the end. A listing with a deferred
  // child keeps its objects in the container as usual; a long one (1 MiB of
  // text or more) hands them to the sink up to that child first, as does
  // one whose read one child at a time gave up part-way (see
  // downloadContainer): the sink may then have received some of its objects
  // already, and the container holds them all again.
  // REQUIRES: not called on an HTTP completion thread.
  ContainerDownload getContainer(const std::string& key, PagingRequest paging = {}, HttpHeaders headers = {},
                                 const ItemSink& sink = nullptr);
  // getContainer of a listing whose videos, tracks and photos
  // GetStreamMetadata is to replace by fuller copies: read from the
  // listing's document (not one child at a time, not a deferred child),
  // such items are made without their child elements (makeItem), which
  // GetStreamMetadata reads for the items it does not replace.
  // REQUIRES: GetStreamMetadata is called on the container before its items
  // are used; as getContainer.
  ContainerDownload getListingForStreamMetadata(const std::string& key);
  // Follows indirect media: `part` (the first part of `item`'s indirect
  // media) names by its "key" (and "postURL") a document holding one item
  // with one media; while that media is itself indirect, its first part is
  // followed, at most 25 requests in all. A "postURL" (http or https only,
  // its body size-limited) is fetched and its body posted, after its
  // response headers, to the key's URL. Returns the last document's
  // container, or empty (logged at ERROR, except when the hops run out).
  // Blocks this thread; REQUIRES: not called on an HTTP completion thread.
  std::shared_ptr<TarnContainer> resolveIndirectItem(const std::shared_ptr<TarnItem>& item,
                                                     const std::shared_ptr<TarnPart>& part);

 private:
  // The request downloadDocument makes of these arguments, logged as made.
  DocumentRequest makeRequest(std::string url, PagingRequest paging, std::string body, HttpHeaders bodyHeaders,
                              HttpHeaders headers) const;
  // downloadDocument up to the parse: the cached document, the one an
  // identical GET under way yields (awaited), or the downloaded text (no
  // document for a reply of fewer than 2 bytes, logged). Uses nothing of
  // this client, which need not outlive it.
  static PromisePtr<FetchedDocument> fetchDocument(DocumentRequest request);
  // fetchDocument of a GET, waiting for an identical GET on this thread for
  // no longer than the request's time limit or its cancellation.
  static FetchedDocument fetchDocumentHere(DocumentRequest request);
  // The exchange of `request`, owning `flight` (may be empty): settled at
  // once when the reply leaves nothing to parse, else left to the document.
  static PromisePtr<FetchedDocument> transferDocument(DocumentRequest request,
                                                      std::shared_ptr<FlightOwnership> flight);
  // downloadContainer after the download: the container for `key` read from
  // `fetched`, each object of a streamed read handed to `sink` when set;
  // with `deferChildren` (and no sink) as getListingForStreamMetadata.
  PromisePtr<ContainerDownload> readContainer(std::string key, FetchedDocument fetched, ItemSink sink,
                                              bool deferChildren = false);
  // The single element of the listing behind a deferred child's key; `node`
  // is null when there is none (logged), `holder` keeps it alive.
  struct DeferredElement;
  PromisePtr<DeferredElement> getDeferredItem(std::string key);

  // The token a request to `url` may carry ("" for none).
  std::string tokenFor(const std::string& url, bool withAdminFallback) const;
  std::string_view tokenName() const;

  // JoinUrl(baseUrl(), key) for any key; a key starting with "/" is joined
  // to the origin worked out once per client.
  std::string joinToBaseUrl(const std::string& key) const;
  // The origin a key starting with "/" is joined to.
  const std::string& rootedOrigin() const;

  const int32_t timeout_;
  const ServerConnection server_;
  const std::shared_ptr<const ClientCapabilities> profile_;
  // RootedKeyOrigin(server_.url).
  const std::string rootedKeyOrigin_;
};

// True when `text` starts with "http://", "https://", "tarn://", "rtmp://" or
// "rtmpe://" (case-sensitive).
bool IsAbsoluteUrl(std::string_view text);

// `key` resolved against `base`: an empty side gives the other; an absolute
// key stays; a key starting with "/" replaces the whole path and query of an
// absolute base (keeping its scheme, host and port) and stays as it is
// against a base that is not absolute; any other key is appended to the base
// with one "/" between them.
std::string JoinUrl(const std::string& base, const std::string& key);
// JoinUrl(base, key) without copying `key` when that is what it gives (most
// keys are rooted against a rooted base): `key` itself, or else `joined`
// holding the join. The result is valid while both are.
const std::string& JoinUrlInto(const std::string& base, const std::string& key, std::string& joined);

// What JoinUrl puts in front of a key starting with "/" when joining it to
// `base`: the base's scheme, "://", host and ":port" when it has one; "" when
// such a key stays as it is (a base that is not absolute or does not parse).
// JoinUrl(base, key) == RootedKeyOrigin(base) + key for every such key.
std::string RootedKeyOrigin(const std::string& base);

// Gives `media` (an indirect media of `item`) the parts of the one media of
// the one item of `container` (resolveIndirectItem's result) and removes its
// "indirect"; the container's attributes are merged into `item` without
// replacing the item's own. False, changing nothing, unless the container
// holds exactly one item with exactly one media. Defined in
// TarnClientContainer.cpp.
bool ReplaceIndirectMedia(const std::shared_ptr<TarnContainer>& container, const std::shared_ptr<TarnItem>& item,
                          const std::shared_ptr<TarnMedia>& media);

// Submits a GET of `url` with an empty body (time-out in seconds, request
// headers, largest accepted body with 0 for no limit), over http or https
// only, and returns the promise of the exchange, always resolved, never
// rejected for HTTP or transport failures.
PromisePtr<std::shared_ptr<HttpContext>> MakeGetRequest(const std::string& url, int32_t timeout,
                                                        const HttpHeaders& headers, int64_t maxDownloadSize);

// A GET reply as the document cache keeps it, immutable once made: the
// parsed document, except for one of 1 MiB of text or more that the packed
// form cannot hold, kept as its text. A packed document takes about twice
// its text and is read again at once; a libxml2 tree (one with a document
// type) takes about 14 times its text, which those of every large listing
// read in the last 30 seconds would add up to, while reading the text again
// (a listing one child at a time) costs less than its download did.
struct CachedDocument {
  std::shared_ptr<PackedXmlDocument> tree;  // empty for a document kept as text
  std::string text;                         // empty for a parsed document

  // The bytes it holds (the document cache's weight).
  std::size_t heldBytes() const;
};

// The process-wide document cache: 30 seconds after the last use, swept
// every 50 lookups and by DropAgedDocuments, weighing its documents' bytes.
// Made on first use, never destroyed.
TimedCache<const CachedDocument>& DocumentCache();

// Drops the cached documents past their age now, without a lookup (the
// process's idle memory return runs it, as a quiet server makes none). True
// when it dropped any.
bool DropAgedDocuments();

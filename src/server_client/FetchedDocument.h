// A main-server request and its reply as TarnClient fetches it, before the
// reply is parsed: what the document cache holds for it, what an identical
// GET under way yielded, or the downloaded text. Internal to the client's
// download members.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "foundation/http/HttpHeaders.h"
#include "server_client/DocumentFlight.h"
#include "server_client/TarnClient.h"

// What a download sends, with every header the client adds.
struct DocumentRequest {
  std::string url;
  HttpHeaders headers;
  // A POST's text (body headers and body); empty for a GET.
  std::string postText;
  bool post = false;
  // A GET's cache key; empty for a POST.
  std::string cacheKey;
  int32_t timeout = 0;  // seconds
};

struct FetchedDocument {
  // The tree or the text; null when the reply held fewer than 2 bytes.
  std::shared_ptr<const CachedDocument> document;
  // As DocumentDownload: -1 for a document from the cache.
  int64_t status = -1;
  // The parse failure of the reply an identical GET under way received.
  std::exception_ptr failure;
  // Downloaded by this fetch: the text has not been parsed yet.
  bool fresh = false;
  // The cache key of a fresh 2xx GET reply, cached once it proves
  // well-formed; "" when it is not to be cached (or already is).
  std::string cacheKey;
  std::string url;
  // The identical GETs waiting for this one's document, when it owns them.
  std::shared_ptr<FlightOwnership> flight;

  // Fresh text in the packed form when that form holds it: the document
  // becomes the packed tree, is cached (when to be) and goes to the waiting
  // GETs. Fresh text of 1 MiB or more that the form refuses goes to them as
  // text (each reads it for itself, as one cached as text). Nothing else
  // changes.
  void pack();
  // The parsed document: the cached or shared tree, or the text parsed now
  // (packed when it can be, else a libxml2 tree). Raises the shared failure,
  // or as PackedXmlDocument when the text is not well-formed (nothing cached
  // then; the waiting GETs get the same failure); otherwise a reply to be
  // cached is cached, as its tree unless it stays text (pack), and the
  // waiting GETs get it.
  std::shared_ptr<PackedXmlDocument> tree();
  // Caches a reply to be cached as it is (after its text proved sound).
  void cache();
  // Hands `outcome` to the waiting GETs, when there are any.
  void share(SharedDocument outcome);
};

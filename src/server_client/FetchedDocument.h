// A main-server reply as TarnClient fetches it, before it is parsed: what
// the document cache holds for it, or the downloaded text. Internal to the
// client's download members.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server_client/TarnClient.h"

struct FetchedDocument {
  // The tree or the text; null when the reply held fewer than 2 bytes.
  std::shared_ptr<CachedDocument> document;
  // As DocumentDownload: -1 for a document from the cache.
  int64_t status = -1;
  // Downloaded by this fetch: the text is its own until it is cached.
  bool fresh = false;
  // The cache key of a fresh 2xx GET reply, cached once it proves
  // well-formed; "" when it is not to be cached (or already is).
  std::string cacheKey;
  std::string url;

  // The parsed document: the cached tree, or the text parsed now. Raises as
  // PackedXmlDocument does when the text is not well-formed (nothing cached then);
  // otherwise a reply to be cached is cached, a small one as its tree.
  std::shared_ptr<PackedXmlDocument> tree();
  // Caches a reply to be cached as it is (after its text proved sound).
  void cache();
};

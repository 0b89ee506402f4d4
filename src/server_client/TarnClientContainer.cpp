// Container download, deferred children and indirect media: the members of
// TarnClient that turn listing documents into TarnContainer objects.
#include "server_client/TarnClient.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/http/HttpClient.h"
#include "foundation/http/HttpContext.h"
#include "foundation/logging/HeldLogLines.h"
#include "foundation/logging/Log.h"
#include "foundation/url/QueryString.h"
#include "foundation/xml/PackedXmlDocument.h"
#include "foundation/xml/Xml.h"
#include "server_client/FetchedDocument.h"
#include "server_client/MainServerApi.h"
#include "server_client/MakeItem.h"
#include "server_client/StreamedContainer.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"

namespace {

// Listings of at least this much text that the packed form cannot hold are
// read one child at a time.
constexpr std::size_t kStreamedListing = 1 << 20;
// Requests one indirect resolution may make before it gives up.
constexpr int kMaxIndirectHops = 25;
constexpr int32_t kPostUrlTimeoutSeconds = 60;
// A postURL names content somewhere else that is forwarded to the main
// server: only web content, and only as much as such a page can sensibly be.
constexpr const char* kPostUrlProtocols = "http,https";
constexpr int64_t kPostUrlMaxBytes = 16 << 20;

bool IsDeferred(const XmlNode& child) {
  std::string scratch;
  return child.getAttributeView("deferred", scratch) == "1";
}

void LogUnmadeItem(const XmlNode& element) {
  Log::Printf(LogLevel::Error, "%s - unable to make item for node %s", "downloadContainer", element.getName().c_str());
}

// The postURL's content with its collapsed response headers. Resolved on the
// transfer thread, so the blocked caller never waits for a completion thread.
HttpContextPtr FetchPostUrl(const std::string& postUrl) {
  auto context = std::make_shared<HttpContext>(postUrl, "GET");
  context->timeout = kPostUrlTimeoutSeconds;
  context->followRedirects = true;
  context->collectResponseHeaders = true;
  context->protocols = kPostUrlProtocols;
  context->maxDownloadSize = kPostUrlMaxBytes;
  context->resolveOnTransferThread = true;
  HttpContextPtr done = HttpClient::Submit(context)->wait();
  done->responseHeaders = CollapseHeaders(done->receivedHeaders);
  return done;
}

}  // namespace

struct TarnClient::DeferredElement {
  std::shared_ptr<PackedXmlDocument> holder;
  XmlNode node;
};

PromisePtr<ContainerDownload> TarnClient::downloadContainer(std::string key, PagingRequest paging, std::string body,
                                                            HttpHeaders bodyHeaders, HttpHeaders headers) {
  const std::shared_ptr<TarnClient> self = shared_from_this();
  FetchedDocument fetched = co_await fetchDocument(
      makeRequest(urlForKey(key), paging, std::move(body), std::move(bodyHeaders), std::move(headers)));
  co_return co_await readContainer(std::move(key), std::move(fetched), nullptr);
}

ContainerDownload TarnClient::getContainer(const std::string& key, PagingRequest paging, HttpHeaders headers,
                                           const ItemSink& sink) {
  // Read here, not on the HTTP completion thread that finished the download:
  // the objects then sit in the memory of the thread that converts and
  // frees them, which reuses it for what it builds next.
  FetchedDocument fetched = fetchDocumentHere(makeRequest(urlForKey(key), paging, "", {}, std::move(headers)));
  return readContainer(key, std::move(fetched), sink)->wait();
}

ContainerDownload TarnClient::getListingForStreamMetadata(const std::string& key) {
  FetchedDocument fetched = fetchDocumentHere(makeRequest(urlForKey(key), {}, "", {}, {}));
  return readContainer(key, std::move(fetched), nullptr, true)->wait();
}

PromisePtr<ContainerDownload> TarnClient::readContainer(std::string key, FetchedDocument fetched, ItemSink sink,
                                                        bool deferChildren) {
  const std::shared_ptr<TarnClient> self = shared_from_this();
  const int64_t status = fetched.status;
  if (fetched.failure) std::rethrow_exception(fetched.failure);
  if (!fetched.document) co_return ContainerDownload{nullptr, status};

  // Packed, a listing is parsed once for all its readers until it leaves the
  // cache. A long one the packed form refuses is read one child at a time:
  // its libxml2 tree would take many times its text beside the objects made
  // from it. Anything unusual about it is left to the tree, which reports it
  // or fetches the deferred children.
  fetched.pack();
  const bool streamed = !fetched.document->tree && fetched.document->text.size() >= kStreamedListing;
  if (streamed) {
    HeldLogLines lines;
    if (std::shared_ptr<TarnContainer> container =
            ReadStreamedContainer(self, key, fetched.document->text, lines, sink)) {
      fetched.cache();
      lines.release();
      co_return ContainerDownload{std::move(container), status};
    }
  }
  const std::shared_ptr<PackedXmlDocument> document = fetched.tree();
  const XmlNode root = *document->getRootElement();
  if (const std::string name = root.getName(); name != kMediaContainerElement) {
    Log::Printf(LogLevel::Error, "%s: expected %s element, found %s", "downloadContainer",
                kMediaContainerElement.data(), name.c_str());
    co_return ContainerDownload{nullptr, status};
  }

  auto container = std::make_shared<TarnContainer>(self, key);
  container->readAttributes(root);
  const std::vector<XmlNode> children = root.getChildElements();
  // The sink takes each object as it is made, so that it can free what the
  // object replaces before the next one is made; a short listing with a
  // deferred child keeps them all in the container. A long one hands them to
  // the sink up to its first deferred child and is then read again from the
  // start into the container, with the deferred children fetched, as a
  // streamed read that gives up is (the sink has had the objects before that
  // child; what making them logged is dropped, to be logged again). Not after
  // a streamed read that gave up: the sink has had objects of that read
  // already, and they all come in the container.
  const auto firstDeferred = std::find_if(children.begin(), children.end(), IsDeferred);
  if (sink && !streamed && (firstDeferred == children.end() || document->textBytes() >= kStreamedListing)) {
    HeldLogLines lines;
    {
      std::optional<HeldLogLines::Scope> hold;
      if (firstDeferred != children.end()) hold.emplace(&lines, HeldLogLines::Mode::kHoldAll);
      for (auto child = children.begin(); child != firstDeferred; ++child) {
        std::shared_ptr<TarnItem> item = makeItem(self, container, *child);
        if (!item) {
          hold.reset();
          lines.release();
          LogUnmadeItem(*child);
          co_return ContainerDownload{nullptr, status};
        }
        sink(std::move(item));
      }
    }
    if (firstDeferred == children.end()) co_return ContainerDownload{std::move(container), status};
    lines.discard();
  }
  container->items().reserve(children.size());
  for (auto child = children.begin(); child != children.end(); ++child) {
    XmlNode element = *child;
    DeferredElement deferred;  // keeps a fetched element's document alive
    // The children before the first deferred one are known not to be.
    if (child >= firstDeferred && IsDeferred(*child)) {
      const std::string deferredKey = child->getAttribute("key");
      if (deferredKey.empty()) {
        Log::Printf(LogLevel::Error, "%s: deferred element in container %s has no key", "downloadContainer",
                    key.c_str());
        co_return ContainerDownload{nullptr, status};
      }
      // Awaited, not waited for: this body may run on an HTTP completion
      // thread, and a blocked completion thread cannot run the completion it
      // waits for.
      deferred = co_await getDeferredItem(deferredKey);
      if (deferred.node.isNull()) {
        Log::Printf(LogLevel::Error, "%s: unable to get deferred element in container %s", "downloadContainer",
                    key.c_str());
        co_return ContainerDownload{nullptr, status};
      }
      element = deferred.node;
    }
    // Most items of a listing are replaced by their metadata copies: their
    // child elements are left unread until it is known which are not.
    bool childrenDeferred = false;
    std::shared_ptr<TarnItem> item =
        makeItem(self, container, element, deferChildren && deferred.node.isNull() ? &childrenDeferred : nullptr);
    if (!item) {
      LogUnmadeItem(element);
      co_return ContainerDownload{nullptr, status};
    }
    if (childrenDeferred) container->deferChildren(container->items().size(), element, document);
    container->items().push_back(std::move(item));
  }
  co_return ContainerDownload{std::move(container), status};
}

PromisePtr<TarnClient::DeferredElement> TarnClient::getDeferredItem(std::string key) {
  const std::shared_ptr<TarnClient> self = shared_from_this();
  DeferredElement result;
  result.holder = (co_await downloadDocument(urlForKey(key), {}, "", {}, {})).first;
  if (!result.holder) co_return result;

  const XmlNode root = *result.holder->getRootElement();
  if (const std::string name = root.getName(); name != kMediaContainerElement) {
    Log::Printf(LogLevel::Error, "%s - expected %s element, found %s", "getDeferredItem",
                kMediaContainerElement.data(), name.c_str());
    co_return result;
  }
  const std::vector<XmlNode> children = root.getChildElements();
  if (children.size() != 1) {
    Log::Printf(LogLevel::Error, "%s - wrong number of children found in deferred element %s: %zu",
                "getDeferredItem", key.c_str(), children.size());
    co_return result;
  }
  result.node = children.front();
  co_return result;
}

std::shared_ptr<TarnContainer> TarnClient::resolveIndirectItem(const std::shared_ptr<TarnItem>& item,
                                                               const std::shared_ptr<TarnPart>& part) {
  std::shared_ptr<TarnPart> current = part;
  for (int pass = 0; pass < kMaxIndirectHops; ++pass) {
    const std::string key = current->getOrDefault("key", "");
    std::string url = item->absoluteUrl(key, false);

    std::shared_ptr<TarnContainer> container;
    if (const std::string postUrl = current->getOrDefault("postURL", ""); !postUrl.empty()) {
      QueryParameters parameters(url);
      parameters.set("postURL", postUrl);
      url += parameters.toString();
      const HttpContextPtr content = FetchPostUrl(postUrl);
      if (content->httpCode != 200) {
        Log::Printf(LogLevel::Error, "Post URL download failed: HTTP %ld - %s", static_cast<long>(content->httpCode),
                    postUrl.c_str());
        return nullptr;
      }
      container = downloadContainer(url, {}, std::move(content->body), content->responseHeaders, {})->wait().first;
    } else {
      container = getContainer(url).first;
    }

    if (!container) {
      Log::Printf(LogLevel::Error, "Unable to obtain indirect container: %s", key.c_str());
      return nullptr;
    }
    if (container->items().size() != 1) {
      Log::Printf(LogLevel::Error, "Indirect container does not contain single item: %s", key.c_str());
      return nullptr;
    }
    const std::shared_ptr<TarnItem>& resolved = container->items().front();
    if (resolved->media().size() != 1) {
      Log::Printf(LogLevel::Error, "Indirect item does not contain single media element: %s", key.c_str());
      return nullptr;
    }
    const std::shared_ptr<TarnMedia>& media = resolved->media().front();
    if (media->parts().empty()) {
      Log::Printf(LogLevel::Error, "Indirect media has no parts: %s", key.c_str());
      return nullptr;
    }
    int32_t indirect = 0;
    if (!media->get("indirect", indirect) || indirect == 0) return container;
    current = media->parts().front();
  }
  return nullptr;
}

bool ReplaceIndirectMedia(const std::shared_ptr<TarnContainer>& container, const std::shared_ptr<TarnItem>& item,
                          const std::shared_ptr<TarnMedia>& media) {
  if (!container || container->items().size() != 1) return false;
  const std::shared_ptr<TarnItem>& resolvedItem = container->items().front();
  if (resolvedItem->media().size() != 1) return false;
  const std::shared_ptr<TarnMedia>& resolvedMedia = resolvedItem->media().front();
  media->remove("indirect");
  if (resolvedMedia != media) media->parts() = resolvedMedia->parts();
  if (item) item->merge(*container, false);
  return true;
}

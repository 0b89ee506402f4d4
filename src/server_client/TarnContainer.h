// A downloaded main-server document: the attributes of its "MediaContainer"
// root, the key it was asked for, the client that fetched it and the objects
// made from the root's children, in document order.
//
// Threading: as PropertyContainer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server_client/TarnObject.h"

class PackedXmlDocument;
class PropertyContainer;
class TarnClient;
class TarnItem;
class XmlNode;

// Where a fetched container comes from; chooses the media settings of a
// client.
enum class NetworkLocation : int32_t {
  Local = 0,
  Remote = 1,
  Online = 2,
};

class TarnContainer : public TarnObject {
 public:
  // An empty container for `key`, fetched through `client`.
  TarnContainer(std::shared_ptr<TarnClient> client, std::string key);
  ~TarnContainer() override;

  // "MediaContainer".
  std::string ElementName() const override;
  // The container element with its items as children; one empty element
  // when there are none.
  void Serialize(ElementWriter& writer) const override;

  // Local when the client's server is on the local network; else Remote for
  // a library listing (IsLibraryProvider); else Online.
  NetworkLocation getNetworkLocation() const;

  const std::string& key() const { return *key_; }
  // The key as its items share it (TarnItem::SharedKey).
  const std::shared_ptr<const std::string>& sharedKey() const { return key_; }
  const std::shared_ptr<TarnClient>& client() const { return client_; }
  const std::vector<std::shared_ptr<TarnItem>>& items() const { return items_; }
  std::vector<std::shared_ptr<TarnItem>>& items() { return items_; }

  // Whether the stream details of the items are known to be complete.
  uint8_t streamMetadata() const { return streamMetadata_; }
  void setStreamMetadata(uint8_t flag) { streamMetadata_ = flag; }

  // Items made WithoutChildren, whose child elements are read only when no
  // fuller copy replaces them (GetStreamMetadata): `element` of `document`
  // (one document for all, held until then) is the element of the item at
  // `position` of items(), which keeps its place until readDeferredChildren.
  // Positions are deferred in rising order.
  void deferChildren(std::size_t position, const XmlNode& element,
                     const std::shared_ptr<PackedXmlDocument>& document);
  // The item at `position` was replaced: its child elements are never read.
  void dropDeferredChildren(std::size_t position);
  // Every item still deferred reads its child elements now, in order; none
  // is deferred afterwards and the document is let go.
  void readDeferredChildren();

 private:
  struct DeferredChildren;

  // Shared with every item made from the container: the key of a metadata
  // request names every child, so a copy per item would grow as the square
  // of the listing.
  std::shared_ptr<const std::string> key_;
  std::shared_ptr<TarnClient> client_;
  std::vector<std::shared_ptr<TarnItem>> items_;
  std::unique_ptr<DeferredChildren> deferred_;
  uint8_t streamMetadata_ = 0;
};

// True when the object's "identifier" is exactly
// "com.tarnapp.plugins.library" (case-sensitive).
bool IsLibraryProvider(const PropertyContainer& object);

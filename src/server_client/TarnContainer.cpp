/*
 * Holds the objects made from one listing, writes them back as XML and tracks items whose child
 * elements are still unread. The download code calls deferChildren with the current item count
 * just before it appends the item, so a position is an index into items_. Each entry is later
 * dropped or read by readDeferredChildren, so items_ must keep its order until then.
 */
#include "server_client/TarnContainer.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "foundation/text/Serializable.h"
#include "foundation/xml/PackedXmlDocument.h"
#include "foundation/xml/Xml.h"
#include "server_client/PropertyContainer.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnItem.h"

namespace {

constexpr std::string_view kLibraryProviderIdentifier = "com.tarnapp.plugins.library";

}  // namespace

struct TarnContainer::DeferredChildren {
  std::shared_ptr<PackedXmlDocument> document;
  // In rising position; a replaced item's element is null.
  std::vector<std::pair<std::size_t, XmlNode>> elements;
  // The entry after the last one dropped: items are mostly replaced in
  // listing order.
  std::size_t nextDropped = 0;
};

TarnContainer::TarnContainer(std::shared_ptr<TarnClient> client, std::string key)
    : key_(std::make_shared<const std::string>(std::move(key))), client_(std::move(client)) {}

// Defined here because the unique_ptr member needs the complete DeferredChildren type to delete
// it.
TarnContainer::~TarnContainer() = default;

std::string TarnContainer::ElementName() const { return "MediaContainer"; }

void TarnContainer::Serialize(ElementWriter& writer) const {
  if (items_.empty()) {
    writeStart(writer, true);
    return;
  }
  writeStart(writer, false);
  for (const auto& item : items_) {
    writer.ChildMark();
    item->Serialize(writer);
  }
  writer.EndElementNamed("MediaContainer");
}

void TarnContainer::deferChildren(std::size_t position, const XmlNode& element,
                                  const std::shared_ptr<PackedXmlDocument>& document) {
  if (!deferred_) {
    deferred_ = std::make_unique<DeferredChildren>();
    deferred_->document = document;
    // Room for every item the container has room for: most are deferred.
    deferred_->elements.reserve(items_.capacity());
  }
  deferred_->elements.emplace_back(position, element);
}

void TarnContainer::dropDeferredChildren(std::size_t position) {
  if (!deferred_) return;
  auto& elements = deferred_->elements;
  // Tries the remembered entry before searching: with positions 0, 2, 5, dropping 2 sets
  // nextDropped to 2, so dropping 5 next matches at once. After the last entry the hint equals the
  // size and the binary search takes over.
  auto found = elements.begin() + static_cast<std::ptrdiff_t>(std::min(deferred_->nextDropped, elements.size()));
  if (found == elements.end() || found->first != position) {
    found = std::lower_bound(elements.begin(), elements.end(), position,
                             [](const auto& entry, std::size_t wanted) { return entry.first < wanted; });
    if (found == elements.end() || found->first != position) return;
  }
  // Nulled rather than erased, so the entries stay sorted and nextDropped stays valid.
  found->second = XmlNode();
  deferred_->nextDropped = static_cast<std::size_t>(found - elements.begin()) + 1;
}

void TarnContainer::readDeferredChildren() {
  if (!deferred_) return;
  // Moving the state out first ends deferral even if a read throws, while the local keeps the
  // document alive for the loop.
  const std::unique_ptr<DeferredChildren> deferred = std::move(deferred_);
  for (const auto& [position, element] : deferred->elements) {
    // Callers can change items_ through items(), hence the bounds check.
    if (!element.isNull() && position < items_.size()) items_[position]->readChildElements(element);
  }
}

NetworkLocation TarnContainer::getNetworkLocation() const {
  // Tested first, so a library listing from a local server is Local, not Remote.
  if (client_ && client_->server().local) return NetworkLocation::Local;
  if (IsLibraryProvider(*this)) return NetworkLocation::Remote;
  return NetworkLocation::Online;
}

bool IsLibraryProvider(const PropertyContainer& object) {
  return object.getView("identifier") == kLibraryProviderIdentifier;
}

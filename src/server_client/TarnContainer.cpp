#include "server_client/TarnContainer.h"

#include "foundation/text/Serializable.h"
#include "server_client/PropertyContainer.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnItem.h"

namespace {

constexpr std::string_view kLibraryProviderIdentifier = "com.tarnapp.plugins.library";

}  // namespace

TarnContainer::TarnContainer(std::shared_ptr<TarnClient> client, std::string key)
    : key_(std::make_shared<const std::string>(std::move(key))), client_(std::move(client)) {}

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

NetworkLocation TarnContainer::getNetworkLocation() const {
  if (client_ && client_->server().local) return NetworkLocation::Local;
  if (IsLibraryProvider(*this)) return NetworkLocation::Remote;
  return NetworkLocation::Online;
}

bool IsLibraryProvider(const PropertyContainer& object) {
  std::string identifier;
  return object.get("identifier", identifier) && identifier == kLibraryProviderIdentifier;
}

/*
 * Builds the item for one element in three steps: classify it, choose the client it will work
 * through, then construct it with or without its children. The passed client is the default; an
 * element that describes a server of its own gets a fresh client instead. Two cases end early with
 * a null result, an unrecognised element and a "Device" without a connection, so callers must be
 * ready for null.
 */
#include "server_client/MakeItem.h"

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "foundation/logging/Log.h"
#include "foundation/media/NumberParsing.h"
#include "foundation/xml/Xml.h"
#include "server_client/ItemType.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"

namespace {

constexpr int32_t kServerEntryTimeoutSeconds = 60;

// The attribute as a 32-bit integer; 0 when absent or not a number.
int32_t IntegerAttribute(const XmlNode& element, const char* name) {
  int32_t value = 0;
  // A failed parse returns a literal 0, whatever the parser left in value, so owned="yes" reads
  // the same as no "owned" at all.
  if (!ParseWholeInt32(element.getAttribute(name), value)) return 0;
  return value;
}

// Takes the connection by value so that both callers can move theirs in; the null argument is the
// absent profile.
std::shared_ptr<TarnClient> MakeClient(ServerConnection server) {
  return TarnClient::Create(std::move(server), nullptr, kServerEntryTimeoutSeconds);
}

// A "Directory" that names its own server: the client of that server, or
// empty when the element does not name one.
std::shared_ptr<TarnClient> DirectoryClient(const XmlNode& element) {
  const std::string host = element.getAttribute("host");
  const std::string port = element.getAttribute("port");
  const std::string machineIdentifier = element.getAttribute("machineIdentifier");
  // Address and identity are both needed for a separate client. With one of the three missing the
  // element counts as an ordinary folder and makeItem keeps the client it was given. The token and
  // the name are not required.
  if (host.empty() || port.empty() || machineIdentifier.empty()) return nullptr;
  ServerConnection server;
  server.machineIdentifier = machineIdentifier;
  server.url = fmt::format("http://{}:{}/", host, port);
  server.accessToken = element.getAttribute("accessToken");
  server.name = element.getAttribute("serverName");
  // Only 1 counts here: owned="2" gives false, while DeviceClient takes the same value as true.
  server.owned = IntegerAttribute(element, "owned") == 1;
  server.local = IntegerAttribute(element, "local") == 1;
  return MakeClient(std::move(server));
}

// The client of a "Device" through its first "Connection"; empty without one.
std::shared_ptr<TarnClient> DeviceClient(const XmlNode& element) {
  const std::shared_ptr<XmlNode> connection = element.getChild("Connection");
  // A missing child can show as an empty pointer or as a null node, so both are ruled out before
  // its attributes are read.
  if (!connection || connection->isNull()) return nullptr;
  ServerConnection server;
  server.machineIdentifier = element.getAttribute("clientIdentifier");
  server.url = connection->getAttribute("uri");
  server.accessToken = element.getAttribute("accessToken");
  server.name = element.getAttribute("name");
  server.owned = IntegerAttribute(element, "owned") != 0;
  // Read from the connection, like the address, because it belongs to that route; the remaining
  // fields come from the device element itself.
  server.local = IntegerAttribute(*connection, "local") != 0;
  return MakeClient(std::move(server));
}

// Whether reading the child elements of `element` can make no nested item
// whose type is worked out from its element (which logs what it cannot
// recognise), so that leaving them unread changes no log line.
bool ChildrenReadQuietly(const XmlNode& element) {
  // Looks at direct children only and stops at the first name that could lead to classification.
  // An element without children passes.
  for (XmlNode child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    const std::string_view name = child.nameView();
    if (name == "Children" || name == "Parent" || name == "Related" || name == "PopularLeaves" ||
        name == "Extras" || name == "Stations") {
      return false;
    }
    // The item constructor gives a "Guid" its kind without classifying it, so a bare one stays
    // quiet; one with child elements may not.
    if (name == "Guid" && !child.firstChildElement().isNull()) return false;
  }
  return true;
}

// The kind is tested first, so the children of folders and other kinds are never walked for this
// question.
bool MayDeferChildren(ItemType itemType, const XmlNode& element) {
  const bool replaceable = IsVideoItemType(itemType) || itemType == ItemType::Track || itemType == ItemType::Photo;
  return replaceable && ChildrenReadQuietly(element);
}

}  // namespace

std::shared_ptr<TarnItem> makeItem(const std::shared_ptr<TarnClient>& client,
                                   const std::shared_ptr<TarnContainer>& container, const XmlNode& element,
                                   bool* childrenDeferred) {
  // Cleared before anything else, so the early null returns also leave the caller a defined
  // answer.
  if (childrenDeferred != nullptr) *childrenDeferred = false;
  const ItemType itemType = GetItemType(container, element);
  const std::string_view name = element.nameView();
  if (itemType == ItemType::Unknown) {
    Log::Printf(LogLevel::Error, "Unknown item element type: %s", std::string(name).c_str());
    return nullptr;
  }
  std::shared_ptr<TarnClient> itemClient = client;
  if (name == "Directory") {
    if (auto serverClient = DirectoryClient(element)) itemClient = std::move(serverClient);
  } else if (name == "Device") {
    // Unlike a "Directory", a "Device" never falls back to the passed client, which would tie the
    // item to the wrong server.
    itemClient = DeviceClient(element);
    if (!itemClient) return nullptr;
  }
  // The container is optional; without one the item gets an empty key.
  TarnItem::SharedKey containerKey = container ? container->sharedKey() : TarnItem::SharedKey();
  // A caller that passes no flag could not learn that children are missing, so for it they are
  // read at once.
  if (childrenDeferred != nullptr && MayDeferChildren(itemType, element)) {
    *childrenDeferred = true;
    return std::make_shared<TarnItem>(std::move(itemClient), itemType, std::move(containerKey), element,
                                      TarnItem::WithoutChildren{});
  }
  return std::make_shared<TarnItem>(std::move(itemClient), itemType, std::move(containerKey), &element);
}

#include "server_client/ReadServerConnection.h"

#include <string_view>

#include <fmt/format.h>

#include "server_client/PropertyContainer.h"
#include "server_client/ServerConnection.h"

bool ReadServerConnection(const PropertyContainer& object, ServerConnection& connection) {
  // Views, not copies: most objects name no server of their own, and every
  // item's URLs ask.
  const std::string_view host = object.getView("host");
  if (host.empty()) return false;
  const std::string_view port = object.getView("port");
  if (port.empty()) return false;
  const std::string_view machineIdentifier = object.getView("machineIdentifier");
  if (machineIdentifier.empty()) return false;
  connection.machineIdentifier = machineIdentifier;
  connection.url = fmt::format("http://{}:{}/", host, port);
  object.get("accessToken", connection.accessToken);
  return true;
}

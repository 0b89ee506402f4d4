#include "server_client/ReadServerConnection.h"

#include <string>

#include <fmt/format.h>

#include "server_client/PropertyContainer.h"
#include "server_client/ServerConnection.h"

bool ReadServerConnection(const PropertyContainer& object, ServerConnection& connection) {
  std::string host;
  std::string port;
  std::string machineIdentifier;
  if (!object.get("host", host) || !object.get("port", port) || !object.get("machineIdentifier", machineIdentifier)) {
    return false;
  }
  connection.machineIdentifier = std::move(machineIdentifier);
  connection.url = fmt::format("http://{}:{}/", host, port);
  object.get("accessToken", connection.accessToken);
  return true;
}

#include "server_client/ServerConnection.h"

#include "foundation/logging/SettingsSource.h"
#include "foundation/system/LocalServer.h"
#include "foundation/threads/NoDestructor.h"
#include "server_client/MainServerApi.h"

namespace {

ServerConnection MakeLocalServer() {
  ServerConnection server;
  server.machineIdentifier = GetSettings().getString("ProcessedMachineIdentifier");
  server.url = LocalServerUrl("", kLocalServerPort);
  server.accessToken = GetLocalAdminToken();
  server.owned = true;
  server.local = true;
  return server;
}

}  // namespace

const ServerConnection& GetLocalServer() {
  // A throwing initialiser leaves the static unset; the next call retries.
  // Never destroyed: threads still running at exit may read it.
  static NoDestructor<ServerConnection> server(MakeLocalServer());
  return *server;
}

bool IsLocalServer(std::string_view machineIdentifier) {
  if (machineIdentifier == kLocalServerIdentifier) return true;
  // An empty identifier names no server: while the preference is empty it
  // would otherwise send any server's requests to the local one.
  if (machineIdentifier.empty()) return false;
  return machineIdentifier == GetLocalServer().machineIdentifier;
}

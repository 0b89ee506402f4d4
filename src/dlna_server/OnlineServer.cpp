#include "dlna_server/OnlineServer.h"

#include <utility>

#include "foundation/threads/NoDestructor.h"

namespace {

ServerConnection& OnlineServerRecord() {
  // Never destroyed: kit threads may still read it while the process exits.
  static NoDestructor<ServerConnection> record;
  return *record;
}

}  // namespace

const ServerConnection& OnlineServer() { return OnlineServerRecord(); }

void SetOnlineServer(ServerConnection server) { OnlineServerRecord() = std::move(server); }

/*
 * Chooses an item's server record, by value or by reference, in the same order of preference.
 */
#include "dlna_server/ItemServer.h"

#include "server_client/ReadServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnItem.h"

ServerConnection ItemServer(const TarnItem& item) {
  ServerConnection server;
  if (ReadServerConnection(item, server)) return server;
  if (item.client()) return item.client()->server();
  return server;
}

const ServerConnection& ItemServerRecord(const TarnItem& item, ServerConnection& read) {
  if (ReadServerConnection(item, read)) return read;
  // `read` is not the result here, so callers must use the returned reference.
  if (item.client()) return item.client()->server();
  return read;
}

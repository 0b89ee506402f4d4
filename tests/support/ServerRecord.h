// The connection record of a main server that a test talks to.
#pragma once

#include <string>
#include <utility>

#include "server_client/ServerConnection.h"

inline ServerConnection ServerRecord(std::string identifier, std::string url, std::string token) {
  ServerConnection server;
  server.machineIdentifier = std::move(identifier);
  server.url = std::move(url);
  server.accessToken = std::move(token);
  return server;
}

// The process's record of the suite's online service: the server that the
// shared, remote, queue and recommendation folders list, and that stored
// object ids name by the online sentinel identifier.
//
// Threading: the program's entry sets it once, before the UPnP engine starts
// any thread; afterwards it is only read, without a lock.
#pragma once

#include "server_client/ServerConnection.h"

// The record set by SetOnlineServer; an empty record before that.
const ServerConnection& OnlineServer();

// Replaces the record.
// REQUIRES: no other thread reads OnlineServer() while this runs.
void SetOnlineServer(ServerConnection server);

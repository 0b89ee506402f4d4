// The main server an item belongs to.
#pragma once

#include "server_client/ServerConnection.h"

class TarnItem;

// The server the item names for itself, else the one it was fetched from; an
// empty record for an item without either.
ServerConnection ItemServer(const TarnItem& item);

// The same record without copying the fetched-from server's: a record read
// from the item is kept in `read`. Valid while `read` and the item are.
const ServerConnection& ItemServerRecord(const TarnItem& item, ServerConnection& read);

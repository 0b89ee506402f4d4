// Reads the server an object names for itself.
#pragma once

class PropertyContainer;
struct ServerConnection;

// When `object` has non-empty "host", "port" and "machineIdentifier": sets
// the connection's machineIdentifier, its url to "http://<host>:<port>/" and
// its accessToken to "accessToken" ("" when absent), leaves the other fields
// as they were, and returns true. Otherwise returns false and changes
// nothing.
bool ReadServerConnection(const PropertyContainer& object, ServerConnection& connection);

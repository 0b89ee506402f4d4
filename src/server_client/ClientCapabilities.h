// What a main-server client needs to know of the DLNA client it fetches for:
// the capability string it sends as "X-Tarn-Client-Capabilities". The client
// profiles, a layer above, implement it; a client made without one sends no
// such header.
#pragma once

#include <string>

class ClientCapabilities {
 public:
  virtual ~ClientCapabilities() = default;

  // The capability string; empty when there is nothing to send.
  // Threading: called from any request thread at once.
  virtual std::string getCapabilities() const = 0;

 protected:
  ClientCapabilities() = default;
  ClientCapabilities(const ClientCapabilities&) = default;
  ClientCapabilities& operator=(const ClientCapabilities&) = default;
};

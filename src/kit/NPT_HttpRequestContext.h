// What the HTTP server knows about the connection a request came in on: the
// local address is the one the client connected to (the interface address,
// never the listener's wildcard), the remote one is the client's.
#pragma once

#include "kit/NPT_SocketAddress.h"

class NPT_HttpRequestContext {
 public:
  NPT_HttpRequestContext() = default;
  NPT_HttpRequestContext(const NPT_SocketAddress& local, const NPT_SocketAddress& remote)
      : local_(local), remote_(remote) {}
  virtual ~NPT_HttpRequestContext() = default;

  const NPT_SocketAddress& GetLocalAddress() const { return local_; }
  const NPT_SocketAddress& GetRemoteAddress() const { return remote_; }

 private:
  NPT_SocketAddress local_;
  NPT_SocketAddress remote_;
};

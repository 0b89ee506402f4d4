// A request together with the addresses of its connection, as the device and
// its delegate receive it.
//
// REQUIRES: the request outlives the context (both live for one exchange).
#pragma once

#include "kit/NPT_HttpMessage.h"
#include "kit/NPT_HttpRequestContext.h"

class PLT_HttpRequestContext : public NPT_HttpRequestContext {
 public:
  PLT_HttpRequestContext(const NPT_HttpRequest& request, const NPT_HttpRequestContext& context)
      : NPT_HttpRequestContext(context), request_(request) {}

  const NPT_HttpRequest& GetRequest() const { return request_; }

 private:
  const NPT_HttpRequest& request_;
};

// How the HTTP server frames one response: the head it sends (status line,
// the handler's headers in order, then what framing needs) and how the body
// follows. Kept apart from the sockets so that the rules read in one place:
// - a known entity length is sent as Content-Length;
// - an unknown length is sent chunked in an HTTP/1.1 response to an HTTP/1.1
//   client and delimited by closing the connection otherwise (Transfer-Encoding set by the handler or
//   copied from elsewhere is never repeated);
// - HEAD, 1xx, 204 and 304 get no body and their entity is never read;
// - a response without an entity gets Content-Length: 0;
// - the connection closes after the response when the client or the handler
//   asks for it, or when the body is delimited by the close.
#pragma once

#include <string>

#include "kit/NPT_HttpMessage.h"
#include "kit/NptTypes.h"

struct HttpResponsePlan {
  enum class Body { kNone, kLength, kChunked, kUntilClose };

  std::string head;  // ends with the blank line
  Body body = Body::kNone;
  NPT_LargeSize length = 0;  // for kLength
  bool closeAfter = false;
};

// `clientKeepAlive`: the client's request allows another request on the
// connection (HTTP/1.1 without "close", or HTTP/1.0 with "keep-alive").
HttpResponsePlan PlanHttpResponse(const NPT_HttpResponse& response, bool isHead, bool clientHttp11,
                                  bool clientKeepAlive);

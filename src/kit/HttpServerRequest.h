// The request as the HTTP server hands it to handlers, made from the message
// Beast read off the connection. Kept apart from the server so the
// conversion can be exercised without a socket.
//
// Threading: a pure function.
#pragma once

#include <memory>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "kit/NPT_HttpMessage.h"
#include "kit/NPT_SocketAddress.h"

// Its path and query come from the request target alone; the URL's host is
// the Host header's, else `local` (the address the client connected to).
// Null (the server answers 400) for a Host that is not host[:port] or a
// target that is neither a path nor an absolute http URL.
std::unique_ptr<NPT_HttpRequest> MakeServerRequest(
    const boost::beast::http::request<boost::beast::http::string_body>& message, const NPT_SocketAddress& local);

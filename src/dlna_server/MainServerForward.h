// One request forwarded to a main server on behalf of a DLNA client: sent
// with a new kit HTTP client, with the outcome logged the same way by every
// handler that forwards (item serving, the proxy, album art).
//
// Threading: any number of request threads at once; no shared state.
#pragma once

#include <memory>
#include <string>

#include "kit/NptTypes.h"

class NPT_HttpRequest;
class NPT_HttpResponse;

// Sends `request` (an absolute http or https URL) with a new kit HTTP client.
// On success returns NPT_SUCCESS with `answer` holding the main server's
// status, headers and body stream (whatever the status), and logs DEBUG
// "Proxied %s to %s: %s %d" and, when LogVerbose is on, VERBOSE
// "Proxy response headers: %s". On failure logs ERROR
// "NPT_HttpClient::SendRequest to %s failed: %d", leaves `answer` empty and
// returns the kit code. Access tokens in the logged URL are masked by the
// logger, whether plain ("X-Tarn-Token=") or percent-encoded inside a nested
// URL ("X-Tarn-Token%3D").
NPT_Result ForwardToMainServer(NPT_HttpRequest& request, std::unique_ptr<NPT_HttpResponse>& answer);

// The answer to a request for a URL outside the main servers
// (MainServerOrigins.h), which is never fetched: 404 "Not Found" and ERROR
// "%s - not forwarding to a URL outside the main servers: %s" with
// `operation` and the URL.
void RefuseForwardOutsideMainServers(const char* operation, const std::string& url, NPT_HttpResponse& response);

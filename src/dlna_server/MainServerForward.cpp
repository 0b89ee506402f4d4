/*
 * Sends one request on to a main server and logs how it went, or answers a request that must not
 * be forwarded with a 404.
 */
#include "dlna_server/MainServerForward.h"

#include <string>

#include "dlna_server/RequestHelpers.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/text/LoggableText.h"
#include "kit/NPT_HttpClient.h"
#include "kit/NPT_HttpMessage.h"

NPT_Result ForwardToMainServer(NPT_HttpRequest& request, std::unique_ptr<NPT_HttpResponse>& answer) {
  // The URL is turned to text before the send, so both log lines name it as it was asked for.
  const std::string url = request.GetUrl().ToString();
  NPT_HttpClient client;
  const NPT_Result result = client.SendRequest(request, answer);
  if (result != NPT_SUCCESS) {
    // Drops whatever the failed send may have left, so a caller can't mistake it for a usable
    // response.
    answer.reset();
    Log::Printf(LogLevel::Error, "NPT_HttpClient::SendRequest to %s failed: %d", url.c_str(), result);
    return result;
  }
  Log::Printf(LogLevel::Debug, "Proxied %s to %s: %s %d", request.GetMethod().c_str(), url.c_str(),
              answer->GetProtocol().c_str(), answer->GetStatusCode());
  // Arguments are evaluated before the logger is entered, so without this test the headers would
  // be formatted for every request.
  if (GetSettings().getBool("LogVerbose")) {
    Log::Printf(LogLevel::Verbose, "Proxy response headers: %s", FormatHeaders(answer->GetHeaders()).c_str());
  }
  return NPT_SUCCESS;
}

void RefuseForwardOutsideMainServers(const char* operation, const std::string& url, NPT_HttpResponse& response) {
  Log::Printf(LogLevel::Error, "%s - not forwarding to a URL outside the main servers: %s", operation, LoggableText(url).c_str());
  response.SetStatus(404, "Not Found");
}

// Used by the HTTP client's own sources only (it brings curl.h).
// The functions libcurl calls while an exchange runs, registered on each
// transfer handle by HttpClient::ConfigureHandle. Their user pointer is the
// exchange's HttpContext (raw; an owning pointer comes from weak_from_this).
//
// Threading: they run on the transfer thread only, which alone touches a
// running context. Included by the HTTP client's sources only.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>

// Appends the bytes to the context's body. Ends the exchange (returns 0)
// once the body passes maxDownloadSize.
std::size_t simple_write_callback(char* data, std::size_t size, std::size_t count, void* context);

// Writes the bytes of a 2xx response to the context's downloadFile; those of
// any other response are accepted and dropped. Ends the exchange once the
// body passes maxDownloadSize.
std::size_t simple_download_file_callback(char* data, std::size_t size, std::size_t count, void* context);

// Parses one response header line into the context's receivedHeaders.
std::size_t HeaderReceived(char* line, std::size_t size, std::size_t count, void* context);

// Calls the context's progress observer; returns 1 (abort) when it says false.
int ProgressCallback(void* context, double downloadTotal, double downloadNow, double uploadTotal, double uploadNow);

// Sets the request header list before every request, dropping "X-Tarn-*"
// headers after a redirect to another origin. Returns 1 (abort) on failure.
int PrereqCallback(void* context, char* primaryIp, char* localIp, int primaryPort, int localPort);

// Hooks the TLS key log (TlsKeyLog.h) into every new TLS context.
CURLcode SSLCTXCallback(CURL* handle, void* tlsContext, void* userData);

// True when both URLs have equal scheme and host texts and the same explicit
// port (an absent port equals only an absent port).
bool IsSameOrigin(const std::string& a, const std::string& b);

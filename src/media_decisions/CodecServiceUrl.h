// Which URLs the codec manager may fetch codec catalogues and modules from.
// A module is native code checked only against a digest from the same
// catalogue reply: the digest guards the transfer, not the origin, so the
// origin must be authenticated by TLS.
#pragma once

#include <string>

// "https" for any host; "http" only for a loopback host (127.0.0.0/8,
// "localhost", "[::1]"). Nothing else (file, ftp, no scheme, bad text).
bool IsAllowedCodecServiceUrl(const std::string& url);
// The libcurl protocol list for an allowed URL, covering its redirects:
// "http,https" for a loopback host, "https" otherwise.
std::string CodecServiceProtocols(const std::string& url);

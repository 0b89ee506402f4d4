// Small helpers that the request handlers and the DIDL side share: who the
// client is, its preferences, path splitting, header copying and formatting,
// query parameters. All are pure functions of their arguments except
// ClientPreferencesForRequest, which reads the process's preference list.
//
// Threading: any thread, any number at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class NPT_HttpHeaders;
class NPT_HttpMessage;
class NPT_HttpRequestContext;
class NPT_HttpUrl;
class PLT_HttpRequestContext;
struct ClientPreferences;

// The 40 lower-case hex digits of the SHA-1 of the request's "User-Agent"
// value (when present), its "X-AV-Client-Info" value (when present) and the
// client's IP address, concatenated: one name per device and address for
// conversion sessions and timeline reports. The port does not count.
std::string ClientKeyForRequest(const PLT_HttpRequestContext& context);

// The client's IP address as dotted text, without the port.
std::string ClientAddress(const NPT_HttpRequestContext& context);

// The process's per-client preferences entry keyed by the client's address;
// empty when there is none.
std::shared_ptr<const ClientPreferences> ClientPreferencesForRequest(const NPT_HttpRequestContext& context);

// The non-empty "/"-separated components of a decoded path, in order.
std::vector<std::string> SplitUrlPath(std::string_view decodedPath);

// Adds (never replaces) header `name` to `target` with the value it has in
// `source` and returns true, when `source` has it with a non-empty value;
// otherwise changes nothing and returns false. Names ignore case.
bool CopyHeader(NPT_HttpMessage& target, const NPT_HttpMessage& source, std::string_view name);

// Every header as "name: value", joined by "; ", for log lines: names and
// values as LoggableText writes them.
std::string FormatHeaders(const NPT_HttpHeaders& headers);

// The percent-decoded value of the first query field of `url` named exactly
// `name` (case counts; "+" stays "+"), and true; false when there is none.
bool GetQueryParameter(const NPT_HttpUrl& url, std::string_view name, std::string& value);

// True when the query parameter "albumArt" is "true", ignoring case.
bool IsAlbumArtRequest(const NPT_HttpUrl& url);

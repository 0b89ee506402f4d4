// Where forwarded media requests may go, and with which token. A URL handed
// to the proxy (stored behind a short key when a listing was answered, or
// built for a request) must lie on a main server this process serves for:
// the local main server, the online service once its record is set, or the
// server of the item the request is for (a server shared through the online
// service), told apart by scheme, host and port. Tokens baked into stored URLs go stale, so
// the token always comes from the live server record at request time.
//
// Threading: any thread; reads the process-wide server records only.
#pragma once

#include <optional>
#include <string>

struct ServerConnection;

// `url` as it is to be fetched: every "X-Tarn-Token" query field removed and
// the live token of the main server it lies on added (none when that record
// has no token). A URL nested in the "url" query field (the source of a
// photo conversion) is treated alike when it carries a token: its token is
// replaced by the live one of the main server it lies on, or dropped when it
// lies elsewhere. Empty when `url` is not an http or https URL on a main
// server's origin. `itemServer`, when given, is the record of the server the
// request's item or stored URL belongs to; the live records take precedence
// over it for their own origins.
std::optional<std::string> MainServerUrlWithLiveToken(const std::string& url,
                                                      const ServerConnection* itemServer = nullptr);

// True when `url` is an http or https URL on a main server's origin: the
// rule MainServerUrlWithLiveToken applies, for a URL that is fetched as it is.
bool LiesOnMainServer(const std::string& url, const ServerConnection* itemServer = nullptr);

// The names this process uses when it talks to a main server's HTTP API: the
// request headers (also accepted as query parameters), the local server's
// fixed address, and the paths requested by the client itself.
#pragma once

#include <string_view>

// The access token, as header or query parameter.
inline constexpr std::string_view kTarnTokenHeader = "X-Tarn-Token";
// The same, for servers whose record asks for API tokens.
inline constexpr std::string_view kTarnApiTokenHeader = "X-Tarn-Api-Token";
// Paging of a partial listing: the index of the first child and how many.
inline constexpr std::string_view kContainerStartHeader = "X-Tarn-Container-Start";
inline constexpr std::string_view kContainerSizeHeader = "X-Tarn-Container-Size";
// Marks a request made by this process for its own use, with the value "1".
inline constexpr std::string_view kInternalRequestHeader = "X-Tarn-Internal-Request";
// The capability string of the DLNA client a request is made for.
inline constexpr std::string_view kClientCapabilitiesHeader = "X-Tarn-Client-Capabilities";

// The local main server: always on loopback, always on this port.
inline constexpr int kLocalServerPort = 32400;
inline constexpr std::string_view kLocalServerBaseUrl = "http://127.0.0.1:32400/";

// The root element of every listing document.
inline constexpr std::string_view kMediaContainerElement = "MediaContainer";

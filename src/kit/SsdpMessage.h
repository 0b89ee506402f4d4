// SSDP datagrams: the HTTP-over-UDP messages of UPnP discovery (NOTIFY,
// M-SEARCH and the unicast answers to a search), read and written.
//
// Threading: plain values and pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One parsed datagram. The start line decides the kind: "NOTIFY * HTTP/1.1",
// "M-SEARCH * HTTP/1.1" or "HTTP/1.1 <status> ...".
struct SsdpMessage {
  enum class Kind { Notify, Search, Response };

  Kind kind = Kind::Notify;
  int status = 0;  // responses only
  // Header lines in arrival order; names as sent, values without the
  // surrounding white space.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that name, compared ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// The largest datagram read; a longer one is not an SSDP message.
inline constexpr std::size_t kMaxSsdpDatagram = 8192;
// The most header lines one message may carry.
inline constexpr std::size_t kMaxSsdpHeaders = 64;

// Parses a datagram. Lines end with CRLF or LF; the header block ends at an
// empty line or at the end of the datagram. nullopt for anything that is not
// a well-formed SSDP message: another start line, a header line without a
// colon or with an empty name, folded lines, too many headers, a datagram
// over kMaxSsdpDatagram, or a NUL byte.
std::optional<SsdpMessage> ParseSsdpMessage(std::string_view datagram);

// The text of a message with its start line and headers, in the given order,
// each line ended by CRLF, then the empty line.
std::string WriteSsdpMessage(std::string_view startLine,
                             const std::vector<std::pair<std::string, std::string>>& headers);

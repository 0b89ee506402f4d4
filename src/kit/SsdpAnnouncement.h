// What a control point reads from an SSDP datagram about a device: a NOTIFY
// ("ssdp:alive" or "ssdp:byebye") or an answer to its search.
//
// Threading: plain values and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kit/SsdpMessage.h"

struct SsdpAnnouncement {
  enum class Kind { Alive, ByeBye };  // a search answer counts as alive
  Kind kind = Kind::Alive;
  std::string uuid;           // from USN, without "uuid:"
  std::string target;         // NT of a notification, ST of an answer
  std::string location;       // LOCATION as sent; empty for byebye
  std::optional<int> maxAge;  // CACHE-CONTROL max-age in seconds, when usable
};

// The uuid of a USN ("uuid:<uuid>" or "uuid:<uuid>::<target>"): nullopt when
// the USN does not start with "uuid:" (any case), the uuid is empty, longer
// than 128 characters, or holds a character outside printable ASCII or a
// space.
std::optional<std::string> UuidOfUsn(std::string_view usn);

// The max-age directive of a CACHE-CONTROL value ("max-age=1800", any case,
// spaces around '=' allowed, among other directives): a whole number from 0
// to 10^9; nullopt when absent or malformed.
std::optional<int> MaxAgeOf(std::string_view cacheControl);

// Reads a NOTIFY or a 200 answer: nullopt for searches, other statuses,
// unknown NTS values, a missing or unusable USN, a missing NT/ST, or an
// alive one without LOCATION.
std::optional<SsdpAnnouncement> ReadSsdpAnnouncement(const SsdpMessage& message);

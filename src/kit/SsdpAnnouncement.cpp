/*
 * Reduces a parsed SSDP message to the fields a control point needs, giving up at the first
 * required one that is unusable. The message kind decides which header holds the target; USN and
 * CACHE-CONTROL then go through their own readers. A bad uuid rejects the whole announcement,
 * while a bad max-age only leaves maxAge empty.
 */
#include "kit/SsdpAnnouncement.h"

#include <cctype>

#include "foundation/text/StringUtils.h"

std::optional<std::string> UuidOfUsn(std::string_view usn) {
  constexpr std::string_view kPrefix = "uuid:";
  if (usn.size() <= kPrefix.size() || !EqualsIgnoringAsciiCase(usn.substr(0, kPrefix.size()), kPrefix)) {
    return std::nullopt;
  }
  std::string_view uuid = usn.substr(kPrefix.size());
  // Without "::" find returns npos and substr keeps the whole rest; "uuid:ab::upnp:rootdevice"
  // gives "ab".
  uuid = uuid.substr(0, uuid.find("::"));
  if (uuid.empty() || uuid.size() > 128) return std::nullopt;
  for (char c : uuid) {
    // Bytes above 127 fail either way: as negative values where char is signed, as values over '~'
    // where it is not.
    if (c <= ' ' || c > '~') return std::nullopt;
  }
  return std::string(uuid);
}

std::optional<int> MaxAgeOf(std::string_view cacheControl) {
  std::size_t start = 0;
  // The <= lets a trailing comma pass: start then equals size(), the directive is empty, and the
  // missing next comma ends the loop.
  while (start <= cacheControl.size()) {
    const std::size_t comma = cacheControl.find(',', start);
    const std::string_view directive = TrimSpacesAndTabs(
        cacheControl.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    const std::size_t equals = directive.find('=');
    if (equals != std::string_view::npos &&
        EqualsIgnoringAsciiCase(TrimSpacesAndTabs(directive.substr(0, equals)), "max-age")) {
      std::string_view value = TrimSpacesAndTabs(directive.substr(equals + 1));
      // Nine digits give at most 999999999, which fits an int. The first max-age decides: when it
      // is malformed, later directives are not tried.
      if (value.empty() || value.size() > 9) return std::nullopt;
      int seconds = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        seconds = seconds * 10 + (c - '0');
      }
      return seconds;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return std::nullopt;
}

std::optional<SsdpAnnouncement> ReadSsdpAnnouncement(const SsdpMessage& message) {
  SsdpAnnouncement announcement;
  if (message.kind == SsdpMessage::Kind::Notify) {
    const std::string nts = message.header("NTS").value_or("");
    if (nts == "ssdp:alive") {
      announcement.kind = SsdpAnnouncement::Kind::Alive;
    } else if (nts == "ssdp:byebye") {
      announcement.kind = SsdpAnnouncement::Kind::ByeBye;
    } else {
      return std::nullopt;
    }
    announcement.target = message.header("NT").value_or("");
  } else if (message.kind == SsdpMessage::Kind::Response && message.status == 200) {
    // kind keeps its default, Alive, so an answer must carry a LOCATION too.
    announcement.target = message.header("ST").value_or("");
  } else {
    return std::nullopt;
  }
  if (announcement.target.empty()) return std::nullopt;
  std::optional<std::string> uuid = UuidOfUsn(message.header("USN").value_or(""));
  if (!uuid) return std::nullopt;
  announcement.uuid = std::move(*uuid);
  if (announcement.kind == SsdpAnnouncement::Kind::Alive) {
    announcement.location = message.header("LOCATION").value_or("");
    if (announcement.location.empty()) return std::nullopt;
    announcement.maxAge = MaxAgeOf(message.header("CACHE-CONTROL").value_or(""));
  }
  return announcement;
}

/*
 * Reads a datagram line by line through views into the caller's buffer, copying just the header
 * names and values it keeps, and builds outgoing messages as text. Parsing is all or nothing: one
 * bad header line discards the message. Whatever follows the empty line is ignored.
 */
#include "kit/SsdpMessage.h"

#include "foundation/text/StringUtils.h"

namespace {

// Takes the next line off `rest` (without its CRLF or LF); false at the end.
bool NextLine(std::string_view& rest, std::string_view& line) {
  if (rest.empty()) return false;
  const std::size_t end = rest.find('\n');
  // With no '\n' left, end is npos: the line takes everything, rest becomes empty, and the next
  // call returns false.
  line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

bool IsTokenCharacter(char c) {
  return c > ' ' && c < 0x7f && c != ':';
}

}  // namespace

std::optional<std::string> SsdpMessage::header(std::string_view name) const {
  for (const auto& [headerName, value] : headers) {
    if (EqualsIgnoringAsciiCase(headerName, name)) return value;
  }
  return std::nullopt;
}

std::optional<SsdpMessage> ParseSsdpMessage(std::string_view datagram) {
  if (datagram.size() > kMaxSsdpDatagram || datagram.find('\0') != std::string_view::npos) return std::nullopt;

  std::string_view rest = datagram;
  std::string_view line;
  if (!NextLine(rest, line)) return std::nullopt;

  SsdpMessage message;
  if (line == "NOTIFY * HTTP/1.1") {
    message.kind = SsdpMessage::Kind::Notify;
  } else if (line == "M-SEARCH * HTTP/1.1") {
    message.kind = SsdpMessage::Kind::Search;
  } else if (line.substr(0, 9) == "HTTP/1.1 " || line.substr(0, 9) == "HTTP/1.0 ") {
    // "HTTP/1.1 200 OK" has its code at 9 to 11 and a space at 12. "HTTP/1.1 20" is too short and
    // "HTTP/1.1 2000" has a digit at 12, so both are refused.
    const std::string_view code = line.substr(9, 3);
    if (code.size() != 3 || (line.size() > 12 && line[12] != ' ')) return std::nullopt;
    int status = 0;
    for (const char c : code) {
      if (c < '0' || c > '9') return std::nullopt;
      status = status * 10 + (c - '0');
    }
    message.kind = SsdpMessage::Kind::Response;
    message.status = status;
  } else {
    return std::nullopt;
  }

  while (NextLine(rest, line)) {
    // Must come before the next check, since front() of an empty view is undefined.
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return std::nullopt;  // folding is not SSDP
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
      if (!IsTokenCharacter(c)) return std::nullopt;
    }
    // Tested before adding: header 64 is accepted, and a 65th refuses the message.
    if (message.headers.size() == kMaxSsdpHeaders) return std::nullopt;
    // Splitting at the first colon keeps later ones in the value: "HOST: a:1900" gives "a:1900".
    message.headers.emplace_back(std::string(name), std::string(TrimSpacesAndTabs(line.substr(colon + 1))));
  }
  return message;
}

std::string WriteSsdpMessage(std::string_view startLine,
                             const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string text(startLine);
  text += "\r\n";
  for (const auto& [name, value] : headers) {
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
  }
  // The empty line that ends the header block, written even when there are no headers.
  text += "\r\n";
  return text;
}

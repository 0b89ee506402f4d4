// Feeds arbitrary datagrams to the SSDP parser. A message it accepts must
// come back unchanged when written out and read again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "kit/SsdpMessage.h"

namespace {

std::string StartLine(const SsdpMessage& message) {
  switch (message.kind) {
    case SsdpMessage::Kind::Notify:
      return "NOTIFY * HTTP/1.1";
    case SsdpMessage::Kind::Search:
      return "M-SEARCH * HTTP/1.1";
    case SsdpMessage::Kind::Response:
      break;
  }
  char line[32];
  std::snprintf(line, sizeof line, "HTTP/1.1 %03d OK", message.status);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  const auto message = ParseSsdpMessage(datagram);
  if (!message) return 0;

  if (message->headers.size() > kMaxSsdpHeaders) __builtin_trap();
  if (message->kind == SsdpMessage::Kind::Response && (message->status < 0 || message->status > 999)) {
    __builtin_trap();
  }
  for (const auto& [name, value] : message->headers) {
    if (name.empty() || !message->header(name)) __builtin_trap();
  }

  const std::string written = WriteSsdpMessage(StartLine(*message), message->headers);
  if (written.size() > kMaxSsdpDatagram) return 0;  // "HTTP/1.1 200 OK" may be longer than what came in
  const auto again = ParseSsdpMessage(written);
  if (!again || again->kind != message->kind || again->status != message->status ||
      again->headers != message->headers) {
    __builtin_trap();
  }
  return 0;
}

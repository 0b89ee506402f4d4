// Plain HTTP/1.1 exchanges with a server on 127.0.0.1, for the benchmarks that
// drive the DLNA server from outside: one request per connection
// ("Connection: close"), the whole answer read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct LoopbackAnswer {
  int status = 0;    // 0: no answer
  std::string head;  // the status line and headers
  std::string body;  // chunked coding removed
};

// A TCP connection to 127.0.0.1:`port` (a descriptor the caller closes), or
// -1 when nothing answers.
int ConnectLoopback(std::uint16_t port);

LoopbackAnswer LoopbackExchange(std::uint16_t port, const std::string& method, const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers = {},
                                const std::string& body = {});

// The ContentDirectory's control path in a device description, beginning
// with "/" ("" when the description has none).
std::string ContentDirectoryControlPath(const std::string& description);

// A ContentDirectory Browse (BrowseDirectChildren or BrowseMetadata) of
// `objectId` at `controlPath`, the whole list asked for, as a control point
// posts it; the answer as it came.
LoopbackAnswer BrowseExchange(std::uint16_t port, const std::string& controlPath, const std::string& objectId,
                              const std::string& flag = "BrowseDirectChildren");

// The DIDL-Lite of a Browse's Result (BrowseExchange), unescaped ("" when the
// answer has none).
std::string BrowseDidl(std::uint16_t port, const std::string& controlPath, const std::string& objectId,
                       const std::string& flag = "BrowseDirectChildren");

// The DIDL-Lite element (`tag`: "container" or "item") in `didl` whose title
// begins with `title`; "" when there is none.
std::string ElementTitled(const std::string& didl, const std::string& tag, const std::string& title);

// The value of the first attribute `name` in `text` from `from` on, as it is
// written (entities kept); "" when there is none.
std::string XmlAttribute(const std::string& text, std::size_t from, const std::string& name);

// Text with the five XML entities replaced by their characters.
std::string XmlUnescape(const std::string& text);

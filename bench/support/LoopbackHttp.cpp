#include "bench/support/LoopbackHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace {

// For "4\r\nWiki\r\n0\r\n\r\n" the size line ends at 1, four bytes are taken from 3, and the next
// size line starts at 1 + 2 + 4 + 2 = 9, where size 0 ends the loop. A body cut short gives what
// had arrived.
std::string DecodeChunked(const std::string& body) {
  std::string decoded;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t lineEnd = body.find("\r\n", at);
    if (lineEnd == std::string::npos) break;
    const std::size_t size = std::strtoul(body.substr(at, lineEnd - at).c_str(), nullptr, 16);
    if (size == 0) break;
    decoded.append(body, lineEnd + 2, size);
    at = lineEnd + 2 + size + 2;
  }
  return decoded;
}

}  // namespace

int ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

LoopbackAnswer LoopbackExchange(std::uint16_t port, const std::string& method, const std::string& target,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                const std::string& body) {
  LoopbackAnswer answer;
  const int fd = ConnectLoopback(port);
  if (fd < 0) return answer;
  std::string request =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  // A POST states its length even when empty, so the server knows that no body follows.
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  std::size_t sent = 0;
  while (sent < request.size()) {
    // One send may take just part of the request, hence the loop. MSG_NOSIGNAL turns a closed
    // connection into an error return instead of a SIGPIPE that would end the benchmark.
    const ssize_t wrote = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
  std::string text;
  char buffer[16384];
  // The request asks for "Connection: close", so the end of the stream marks the end of the answer
  // and no length has to be parsed.
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  const std::size_t headEnd = text.find("\r\n\r\n");
  if (text.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) return answer;
  // "HTTP/1.1 " is nine characters, so the status code starts at offset 9.
  answer.status = std::atoi(text.c_str() + 9);
  answer.head = text.substr(0, headEnd);
  answer.body = text.substr(headEnd + 4);
  // Header names are case-insensitive, so the search uses a lowered copy and answer.head keeps the
  // server's spelling.
  std::string lowerHead = answer.head;
  for (char& c : lowerHead) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowerHead.find("transfer-encoding: chunked") != std::string::npos) answer.body = DecodeChunked(answer.body);
  return answer;
}

std::string XmlUnescape(const std::string& text) {
  static const std::pair<const char*, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  out.reserve(text.size());
  // A single pass, so replaced text is not looked at again: "&amp;lt;" becomes "&lt;", not "<". An
  // ampersand that starts none of the listed entities is copied as it is.
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, character] : kEntities) {
        if (text.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
          out += character;
          i += std::char_traits<char>::length(entity);
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The id and flag are inserted unchanged, so they must already be valid XML text. A RequestedCount
// of 0 asks for all the children.
LoopbackAnswer BrowseExchange(std::uint16_t port, const std::string& controlPath, const std::string& objectId,
                              const std::string& flag) {
  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>" +
      objectId + "</ObjectID><BrowseFlag>" + flag +
      "</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
      "<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
  return LoopbackExchange(port, "POST", controlPath,
                          {{"Content-Type", "text/xml; charset=\"utf-8\""},
                           {"SOAPACTION", "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\""}},
                          envelope);
}

std::string BrowseDidl(std::uint16_t port, const std::string& controlPath, const std::string& objectId,
                       const std::string& flag) {
  const LoopbackAnswer answer = BrowseExchange(port, controlPath, objectId, flag);
  const std::size_t begin = answer.body.find("<Result>");
  const std::size_t end = answer.body.find("</Result>");
  if (answer.status != 200 || begin == std::string::npos || end == std::string::npos) return {};
  // The 8 is the length of "<Result>". The DIDL document travels as escaped text inside the SOAP
  // answer, so it needs unescaping before tags can be found.
  return XmlUnescape(answer.body.substr(begin + 8, end - begin - 8));
}

// The title is matched as a prefix: "Movie 1" also finds "Movie 10", and the first in document
// order wins. The returned text stops before the closing tag.
std::string ElementTitled(const std::string& didl, const std::string& tag, const std::string& title) {
  const std::string open = "<" + tag + " ";
  const std::string close = "</" + tag + ">";
  for (std::size_t at = didl.find(open); at != std::string::npos; at = didl.find(open, at + 1)) {
    const std::string element = didl.substr(at, didl.find(close, at) - at);
    if (element.find("<dc:title>" + title) != std::string::npos) return element;
  }
  return {};
}

// In <item id="42"> the name "id" is found at 6, the value starts at 6 + 2 + 2 = 10 and the
// closing quote is at 12, which leaves "42".
std::string XmlAttribute(const std::string& text, std::size_t from, const std::string& name) {
  const std::size_t begin = text.find(name + "=\"", from);
  if (begin == std::string::npos) return {};
  const std::size_t end = text.find('"', begin + name.size() + 2);
  return text.substr(begin + name.size() + 2, end - begin - name.size() - 2);
}

std::string ContentDirectoryControlPath(const std::string& description) {
  const std::size_t service = description.find("urn:schemas-upnp-org:service:ContentDirectory:");
  // Searching from the service type skips the control URLs of services listed earlier. A failed
  // find passes npos on, which makes the later finds fail too, so one check after all three is
  // enough.
  const std::size_t begin = description.find("<controlURL>", service);
  const std::size_t end = description.find("</controlURL>", begin);
  if (service == std::string::npos || begin == std::string::npos || end == std::string::npos) return {};
  const std::string path = XmlUnescape(description.substr(begin + 12, end - begin - 12));
  // A relative URL gets a leading slash, because the result is used as the request target.
  return !path.empty() && path.front() == '/' ? path : "/" + path;
}

// Feeds arbitrary bytes to the HTTP server's request reading, as a
// connection does: Beast's parser with the server's default bounds, then the
// request handlers see, then the media request's readers of the "Range" and
// "TimeSeekRange.dlna.org" headers, and the query as the kit splits it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "dlna_server/RequestRanges.h"
#include "kit/HttpServerRequest.h"
#include "kit/NPT_HttpServer.h"
#include "kit/NPT_Uri.h"

namespace {

namespace http = boost::beast::http;

// A request as far as Beast reads it; null when the head or the body is
// malformed or over the bounds.
std::unique_ptr<http::request_parser<http::string_body>> ReadRequest(std::string_view bytes) {
  static const NPT_HttpServerOptions options;
  auto parser = std::make_unique<http::request_parser<http::string_body>>();
  parser->header_limit(static_cast<std::uint32_t>(options.headerLimit));
  parser->body_limit(options.bodyLimit);
  parser->eager(true);
  boost::system::error_code error;
  while (!bytes.empty() && !parser->is_done()) {
    const std::size_t used = parser->put(boost::asio::buffer(bytes.data(), bytes.size()), error);
    if (error == http::error::need_more) break;
    if (error) return nullptr;
    bytes.remove_prefix(used);
    if (used == 0) break;
  }
  if (!parser->is_done()) {
    parser->put_eof(error);
    if (error || !parser->is_done()) return nullptr;
  }
  return parser;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const auto parser = ReadRequest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parser) return 0;
  static const NPT_SocketAddress local(NPT_IpAddress(0x7f000001), 32469);
  const std::unique_ptr<NPT_HttpRequest> request = MakeServerRequest(parser->get(), local);
  if (!request) return 0;
  const NPT_HttpUrl& url = request->GetUrl();
  if (!url.IsValid() || url.GetPath().empty() || url.GetPath().front() != '/') __builtin_trap();

  const uint64_t start = ParseByteRange(*request);
  if (start != 0 && request->GetHeaders().GetHeaderValue("Range") == nullptr) __builtin_trap();
  const int32_t seconds = ParseTimeSeekRange(*request);
  if (seconds < 0) __builtin_trap();
  if (seconds != 0 && request->GetHeaders().GetHeaderValue("TimeSeekRange.dlna.org") == nullptr) __builtin_trap();

  const NPT_UrlQuery query(url.GetQuery());
  for (const NPT_UrlQuery::Field& field : query.GetFields()) {
    if (NPT_Uri::PercentDecode(field.name).size() > field.name.size()) __builtin_trap();
    if (NPT_Uri::PercentDecode(field.value).size() > field.value.size()) __builtin_trap();
  }
  return 0;
}

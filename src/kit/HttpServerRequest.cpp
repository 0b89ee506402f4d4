/*
 * Turns a parsed Beast message into an NPT_HttpRequest, or into null when the Host or the target
 * cannot be used. The host and port are settled first, then the target is cut down to its path and
 * query, and both go into one URL. Headers are copied next and the entity comes last, since it is
 * built from the copied headers.
 */
#include "kit/HttpServerRequest.h"

#include <string>
#include <string_view>
#include <utility>

#include "kit/HttpSyntax.h"
#include "kit/NPT_HttpEntity.h"
#include "kit/NPT_HttpUrl.h"

namespace http = boost::beast::http;

std::unique_ptr<NPT_HttpRequest> MakeServerRequest(const http::request<http::string_body>& message,
                                                   const NPT_SocketAddress& local) {
  const std::string_view target(message.target().data(), message.target().size());
  const std::string_view version = message.version() == 10 ? NPT_HTTP_PROTOCOL_1_0 : NPT_HTTP_PROTOCOL_1_1;
  std::string host = local.GetIpAddress().ToString();
  uint16_t port = local.GetPort();
  if (const auto field = message.find(http::field::host); field != message.end() && !field->value().empty()) {
    const std::string_view value(field->value().data(), field->value().size());
    // Checked before the value is joined into a URL, where the "/x" of "host/x" would be taken as
    // a path.
    if (!IsValidHostHeader(value)) return nullptr;
    const NPT_HttpUrl parsed("http://" + std::string(value) + "/");
    if (!parsed.IsValid()) return nullptr;
    host = parsed.GetHost();
    // Replaces the local port even when the header names none.
    port = parsed.GetPort();
  }
  std::string_view pathAndQuery = target;
  if (target.empty() || target.front() != '/') {
    // The absolute form "http://host/path": its path and query only.
    const NPT_HttpUrl absolute(target);
    if (!absolute.IsValid()) return nullptr;
    const size_t authority = target.find("://") + 3;
    const size_t pathStart = target.find_first_of("/?", authority);
    pathAndQuery = pathStart == std::string_view::npos ? std::string_view("/") : target.substr(pathStart);
    if (pathAndQuery.front() == '?') return nullptr;
  }
  const size_t queryStart = pathAndQuery.find('?');
  NPT_HttpUrl url(std::move(host), port, std::string(pathAndQuery.substr(0, queryStart)),
                  queryStart == std::string_view::npos ? std::string() : std::string(pathAndQuery.substr(queryStart + 1)));
  // "/x" and "/x?" both pass an empty query string above, so the bare "?" is recorded here.
  if (queryStart != std::string_view::npos) url.SetHasQuery(true);
  if (!url.IsValid()) return nullptr;
  auto request = std::make_unique<NPT_HttpRequest>(
      url, std::string_view(message.method_string().data(), message.method_string().size()), version);
  for (const auto& field : message) {
    request->GetHeaders().AddHeader(std::string_view(field.name_string().data(), field.name_string().size()),
                                    std::string_view(field.value().data(), field.value().size()));
  }
  // "Content-Length: 0" still gets an entity, with an empty body; a request with neither a body
  // nor that header gets none.
  if (!message.body().empty() || message.has_content_length()) {
    auto entity = std::make_unique<NPT_HttpEntity>(request->GetHeaders());
    entity->SetInputStream(message.body());
    request->SetEntity(std::move(entity));
  }
  return request;
}

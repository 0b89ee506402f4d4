/*
 * Decides the framing of one response and writes its head as text. PlanHttpResponse first settles
 * whether the client or the handler wants the connection closed, then fills in the entity's
 * headers, picks one body mode and edits the length headers to match it. The Connection header
 * comes after that, because a body ended by closing forces the close. The head is written last,
 * from the edited list, so header changes belong before that step.
 */
#include "kit/HttpResponsePlan.h"

#include <string_view>

namespace {

// True when a comma list of tokens names `token` (case ignored).
bool ListHasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (NPT_HttpNameEquals(item, token)) return true;
    // After the last item comma + 1 would wrap to 0, and the loop would never advance.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Line breaks inside a header would start a header of their own.
void AppendSafe(std::string& out, std::string_view text) {
  // Each CR or LF becomes one space, so "a\r\nb" is sent as "a", two spaces and "b".
  for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
}

}  // namespace

HttpResponsePlan PlanHttpResponse(const NPT_HttpResponse& response, bool isHead, bool clientHttp11,
                                  bool clientKeepAlive) {
  HttpResponsePlan plan;
  NPT_HttpHeaders headers = response.GetHeaders();
  const NPT_HttpEntity* entity = response.GetEntity();
  NPT_InputStreamReference stream;
  const bool hasStream = entity && entity->GetInputStream(stream) == NPT_SUCCESS;
  const int status = response.GetStatusCode();
  const bool bodyForbidden = status < 200 || status == 204 || status == 304;

  bool close = !clientKeepAlive;
  for (const auto& header : headers) {
    if (NPT_HttpNameEquals(header.GetName(), "Connection") && ListHasToken(header.GetValue(), "close")) close = true;
  }

  if (entity) {
    if (!entity->GetContentType().empty() && !headers.GetHeader("Content-Type")) {
      headers.AddHeader("Content-Type", entity->GetContentType());
    }
    if (!entity->GetContentEncoding().empty() && !headers.GetHeader("Content-Encoding")) {
      headers.AddHeader("Content-Encoding", entity->GetContentEncoding());
    }
  }

  // Tested before isHead, so a HEAD answered with 304 comes here too. A 304 keeps a Content-Length
  // the handler set, while 1xx and 204 lose theirs.
  if (bodyForbidden) {
    headers.RemoveHeader("Transfer-Encoding");
    if (status < 200 || status == 204) headers.RemoveHeader("Content-Length");
  } else if (isHead) {
    // The headers a GET would get, as far as they are known without reading.
    if (!headers.GetHeader("Content-Length")) {
      if (!entity) {
        headers.AddHeader("Content-Length", "0");
      } else if (entity->ContentLengthIsKnown()) {
        headers.AddHeader("Content-Length", std::to_string(entity->GetContentLength()));
      }
    }
  } else if (!hasStream) {
    headers.RemoveHeader("Transfer-Encoding");
    // No bytes will follow, so a length set by the handler is replaced.
    headers.SetHeader("Content-Length", "0");
  } else if (entity->ContentLengthIsKnown()) {
    plan.body = HttpResponsePlan::Body::kLength;
    plan.length = entity->GetContentLength();
    headers.RemoveHeader("Transfer-Encoding");
    // Overwrites the handler's value, so that the header and plan.length agree.
    headers.SetHeader("Content-Length", std::to_string(plan.length));
  } else if (clientHttp11 && response.GetProtocol() != "HTTP/1.0") {
    // An empty protocol counts as HTTP/1.1 here, as it does in the status line below.
    plan.body = HttpResponsePlan::Body::kChunked;
    headers.RemoveHeader("Content-Length");
    headers.SetHeader("Transfer-Encoding", "chunked");
  } else {
    plan.body = HttpResponsePlan::Body::kUntilClose;
    headers.RemoveHeader("Content-Length");
    headers.RemoveHeader("Transfer-Encoding");
    // Must come before the Connection step: a client that allows another request is still told
    // "close".
    close = true;
  }

  if (close) {
    const NPT_HttpHeader* connection = headers.GetHeader("Connection");
    if (!connection || !ListHasToken(connection->GetValue(), "close")) headers.SetHeader("Connection", "close");
  } else if (!clientHttp11) {
    // HTTP/1.1 connections persist by default; an older client has to be told.
    headers.SetHeader("Connection", "keep-alive");
  }
  plan.closeAfter = close;

  std::string& head = plan.head;
  AppendSafe(head, response.GetProtocol().empty() ? std::string_view("HTTP/1.1") : response.GetProtocol());
  head += ' ';
  head += std::to_string(status);
  head += ' ';
  AppendSafe(head, response.GetReasonPhrase());
  head += "\r\n";
  for (const auto& header : headers) {
    AppendSafe(head, header.GetName());
    head += ": ";
    AppendSafe(head, header.GetValue());
    head += "\r\n";
  }
  head += "\r\n";
  return plan;
}

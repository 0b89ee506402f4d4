/*
 * Sends one request on a fresh connection and reads the answer up to the end of its headers. The
 * request body is loaded into memory first, then the head is rebuilt without connection-bound
 * headers, and both go out together. A parser is fed from the connection's buffer until a final
 * status arrives. The headers then decide how the body ends, and the connection moves into the
 * body stream, which the response entity holds.
 */
#include "foundation/text/StringUtils.h"
#include "kit/NPT_HttpClient.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/HttpClientBodyStream.h"
#include "kit/HttpClientConnection.h"
#include "kit/HttpResponseHeadParser.h"

namespace {

// Request bodies are small (event notifications, SOAP); more is refused.
constexpr NPT_Size kMaxRequestBody = 16 * 1024 * 1024;

// Headers that concern one connection only; the client writes its own.
constexpr std::array<std::string_view, 10> kConnectionHeaders = {
    "Host", "Connection", "Keep-Alive", "Proxy-Connection", "TE", "Trailer",
    "Transfer-Encoding", "Upgrade", "Content-Length", "Proxy-Authorization"};

// Content-Length is among the fixed names, so a length set by the caller cannot clash with the one
// counted from the loaded body.
bool IsConnectionHeader(std::string_view name, const std::vector<std::string>& listedInConnection) {
  for (std::string_view fixed : kConnectionHeaders) {
    if (NPT_HttpNameEquals(name, fixed)) return true;
  }
  for (const auto& listed : listedInConnection) {
    if (NPT_HttpNameEquals(name, listed)) return true;
  }
  return false;
}

// The tokens of every Connection header of the request: those headers are
// hop-by-hop as well.
std::vector<std::string> ConnectionTokens(const NPT_HttpHeaders& headers) {
  std::vector<std::string> tokens;
  for (const auto& header : headers) {
    if (!NPT_HttpNameEquals(header.GetName(), "Connection")) continue;
    std::string_view rest = header.GetValue();
    // "close, X-Foo" yields "close" and "X-Foo"; empty items, as in "a,,b", are dropped.
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      std::string_view token = rest.substr(0, comma);
      while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
      while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
      if (!token.empty()) tokens.emplace_back(token);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return tokens;
}

// The last transfer coding named, lower-cased ("" when none).
std::string LastTransferCoding(const NPT_HttpHeaders& headers) {
  // Each further Transfer-Encoding header overwrites the result, so "gzip, chunked" gives
  // "chunked". The last coding is the outermost one and so decides how the body is framed.
  std::string last;
  for (const auto& header : headers) {
    if (!NPT_HttpNameEquals(header.GetName(), "Transfer-Encoding")) continue;
    std::string_view value = header.GetValue();
    const size_t comma = value.rfind(',');
    if (comma != std::string_view::npos) value.remove_prefix(comma + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    last = ToLower(value);
  }
  return last;
}

}  // namespace

NPT_Result NPT_HttpClient::SendRequest(NPT_HttpRequest& request, std::unique_ptr<NPT_HttpResponse>& response) {
  // Assigned again only at the very end, so the caller finds it null after any failure.
  response.reset();
  const NPT_HttpUrl& url = request.GetUrl();
  if (!url.IsValid()) return NPT_ERROR_INVALID_URL;

  std::optional<std::string> body;
  const NPT_HttpEntity* requestEntity = request.GetEntity();
  if (requestEntity) {
    NPT_InputStreamReference stream;
    // Engaged even when the entity has no stream, so such a request still says "Content-Length:
    // 0".
    body.emplace();
    if (requestEntity->GetInputStream(stream) == NPT_SUCCESS) {
      // The length must be known before the head is written; loading now also means that a failing
      // or oversized body never opens a connection.
      const NPT_Result loaded = stream->Load(*body, kMaxRequestBody);
      if (loaded != NPT_SUCCESS) return loaded;
    }
  }

  std::string head = request.GetMethod() + " " + url.ToRequestString() + " " + request.GetProtocol() + "\r\n";
  head += "Host: " + url.GetHostHeader() + "\r\n";
  const std::vector<std::string> listed = ConnectionTokens(request.GetHeaders());
  for (const auto& header : request.GetHeaders()) {
    if (IsConnectionHeader(header.GetName(), listed)) continue;
    head += header.GetName() + ": " + header.GetValue() + "\r\n";
  }
  if (body) {
    // A Content-Type among the request's own headers wins over the entity's, so it is not sent
    // twice.
    if (!requestEntity->GetContentType().empty() && !request.GetHeaders().GetHeader("Content-Type")) {
      head += "Content-Type: " + requestEntity->GetContentType() + "\r\n";
    }
    head += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";

  auto connection = std::make_unique<HttpClientConnection>();
  NPT_Result result = connection->Connect(url.GetHost(), url.GetPort(), connectTimeout_, ioTimeout_);
  if (result != NPT_SUCCESS) return result;
  if (body) head += *body;
  result = connection->WriteAll(head);
  if (result != NPT_SUCCESS) return result;

  // Interim answers (100 Continue and the like) are skipped.
  std::optional<HttpResponseHeadParser> parser;
  for (;;) {
    // Each head needs a fresh parser, because the previous one has finished with an interim
    // answer.
    parser.emplace(kMaxResponseHead);
    for (;;) {
      size_t consumed = 0;
      // Feeding comes before filling: the bytes after an interim head may already hold the next
      // one, and waiting for more could then stall.
      const auto state = parser->Feed(connection->Buffered(), consumed);
      connection->Consume(consumed);
      if (state == HttpResponseHeadParser::State::kError) return NPT_ERROR_HTTP_INVALID_RESPONSE;
      if (state == HttpResponseHeadParser::State::kDone) break;
      result = connection->Fill();
      // The peer closed before the head was complete, which is a broken exchange and not a normal
      // end of data.
      if (result == NPT_ERROR_EOS) return NPT_ERROR_CONNECTION_ABORTED;
      if (result != NPT_SUCCESS) return result;
    }
    const int status = parser->GetStatusCode();
    // 101 is final although below 200: no further HTTP head follows it.
    if (status >= 200 || status == 101) break;
  }

  const int status = parser->GetStatusCode();
  const NPT_HttpHeaders& headers = parser->GetHeaders();
  std::optional<NPT_LargeSize> declaredLength;
  bool lengthConflict = false;
  for (const auto& header : headers) {
    if (!NPT_HttpNameEquals(header.GetName(), "Content-Length")) continue;
    NPT_LargeSize length = 0;
    // Equal repeats such as 5 and 5 are accepted; 5 and 6, or "5, 5" in one header, count as a
    // conflict. The flag is never cleared, so a later good value cannot hide an earlier bad one.
    if (!NPT_ParseContentLength(header.GetValue(), length) || (declaredLength && *declaredLength != length)) {
      lengthConflict = true;
    }
    declaredLength = length;
  }
  const std::string coding = LastTransferCoding(headers);

  auto framing = HttpClientBodyStream::Framing::kUntilClose;
  NPT_LargeSize length = 0;
  // Comes before the length checks because these answers have no body whatever their headers say:
  // a HEAD answer may declare 5000 bytes and send none.
  if (request.GetMethod() == "HEAD" || status < 200 || status == 204 || status == 304) {
    framing = HttpClientBodyStream::Framing::kNone;
  } else if (!coding.empty() && coding != "identity") {
    // A coding other than chunked does not mark its own end, so the body runs until the connection
    // closes.
    framing = coding == "chunked" ? HttpClientBodyStream::Framing::kChunked
                                  : HttpClientBodyStream::Framing::kUntilClose;
    // A transfer coding overrides Content-Length, so a conflict among lengths is not an error in
    // this branch either.
    declaredLength.reset();
  } else if (lengthConflict) {
    return NPT_ERROR_HTTP_INVALID_RESPONSE;
  } else if (declaredLength) {
    framing = HttpClientBodyStream::Framing::kLength;
    length = *declaredLength;
  }
  // Still needed for bodiless answers, which get past the conflict check with an unreliable
  // length.
  if (lengthConflict) declaredLength.reset();

  auto answer = std::make_unique<NPT_HttpResponse>(status, parser->GetReasonPhrase(), parser->GetProtocol());
  for (const auto& header : headers) answer->GetHeaders().AddHeader(header.GetName(), header.GetValue());
  // The entity takes its type and length from the headers; setting the stream below leaves that
  // length alone.
  auto entity = std::make_unique<NPT_HttpEntity>(answer->GetHeaders());
  entity->SetInputStream(
      std::make_shared<HttpClientBodyStream>(std::move(connection), framing, length, declaredLength));
  answer->SetEntity(std::move(entity));
  response = std::move(answer);
  return NPT_SUCCESS;
}

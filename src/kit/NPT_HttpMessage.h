// HTTP messages as handlers and the client see them: a request (method, URL,
// protocol) or a response (status, reason phrase, protocol), each with its
// headers in order and an optional body entity that the message owns.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kit/NPT_HttpEntity.h"
#include "kit/NPT_HttpHeaders.h"
#include "kit/NPT_HttpUrl.h"
#include "kit/NptTypes.h"

inline constexpr std::string_view NPT_HTTP_PROTOCOL_1_0 = "HTTP/1.0";
inline constexpr std::string_view NPT_HTTP_PROTOCOL_1_1 = "HTTP/1.1";

class NPT_HttpMessage {
 public:
  virtual ~NPT_HttpMessage() = default;

  const std::string& GetProtocol() const { return protocol_; }
  void SetProtocol(std::string_view protocol) { protocol_ = protocol; }
  NPT_HttpHeaders& GetHeaders() { return headers_; }
  const NPT_HttpHeaders& GetHeaders() const { return headers_; }

  // Takes the entity (null clears it, releasing its stream).
  NPT_Result SetEntity(std::unique_ptr<NPT_HttpEntity> entity);
  NPT_HttpEntity* GetEntity() const { return entity_.get(); }

 protected:
  explicit NPT_HttpMessage(std::string_view protocol) : protocol_(protocol) {}

 private:
  std::string protocol_;
  NPT_HttpHeaders headers_;
  std::unique_ptr<NPT_HttpEntity> entity_;
};

class NPT_HttpRequest : public NPT_HttpMessage {
 public:
  NPT_HttpRequest(const NPT_HttpUrl& url, std::string_view method,
                  std::string_view protocol = NPT_HTTP_PROTOCOL_1_1);
  // `url` may be http or https.
  NPT_HttpRequest(std::string_view url, std::string_view method,
                  std::string_view protocol = NPT_HTTP_PROTOCOL_1_1);

  const NPT_HttpUrl& GetUrl() const { return url_; }
  void SetUrl(const NPT_HttpUrl& url) { url_ = url; }
  const std::string& GetMethod() const { return method_; }

 private:
  NPT_HttpUrl url_;
  std::string method_;
};

class NPT_HttpResponse : public NPT_HttpMessage {
 public:
  NPT_HttpResponse(int statusCode = 200, std::string_view reasonPhrase = "OK",
                   std::string_view protocol = NPT_HTTP_PROTOCOL_1_1);

  // Sets the status, the reason phrase and, when not empty, the protocol.
  NPT_Result SetStatus(int statusCode, std::string_view reasonPhrase, std::string_view protocol = {});
  int GetStatusCode() const { return statusCode_; }
  const std::string& GetReasonPhrase() const { return reasonPhrase_; }

 private:
  int statusCode_;
  std::string reasonPhrase_;
};

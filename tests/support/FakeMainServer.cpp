#include "support/FakeMainServer.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "foundation/url/QueryString.h"

namespace {

constexpr const char* kXmlContentType = "text/xml;charset=utf-8";
constexpr const char* kTokenName = "X-Tarn-Token";

HttpTestServerOptions ListenerOptions(std::uint16_t port) {
  HttpTestServerOptions options;
  options.listeners = {HttpTestListener{"127.0.0.1", port, false}};
  return options;
}

std::string ErrorXml(int status, std::string_view reason) {
  return "<Response code=\"" + std::to_string(status) + "\" status=\"" + std::string(reason) + "\"/>";
}

}  // namespace

FakeMainServer::FakeMainServer(FakeMainServerOptions options)
    : token_(std::move(options.token)), http_(ListenerOptions(options.port)) {
  // Captures this, so the object must stay at its address while the server runs.
  http_.setHandler([this](const HttpTestRequest& request) { return answer(request); });
}

std::string FakeMainServer::baseUrl() const { return http_.baseUrl() + "/"; }

std::string FakeMainServer::url(std::string_view path) const { return http_.url(path); }

void FakeMainServer::serve(const std::string& path, HttpTestResponse response) {
  // The lambda keeps its own response and returns a copy, so the same answer can be given
  // repeatedly.
  serve(path, [response = std::move(response)](const HttpTestRequest&) { return response; });
}

void FakeMainServer::serve(const std::string& path, Handler handler) {
  const std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

void FakeMainServer::serveXml(const std::string& path, std::string xml, int status) {
  serve(path, Xml(std::move(xml), status));
}

void FakeMainServer::serveFixture(const std::string& path, const std::string& name, int status) {
  serveXml(path, Fixture(name), status);
}

HttpTestResponse FakeMainServer::Xml(std::string xml, int status) {
  return HttpTestResponse::Text(status, std::move(xml), kXmlContentType);
}

std::string FakeMainServer::Fixture(const std::string& name) {
  const std::string path = std::string(TMS_TEST_FIXTURES_DIR) + "/" + name;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  // Inserting a buffer that yields no characters sets the stream's fail state, so an empty fixture
  // throws as well.
  if (!file || !(contents << file.rdbuf())) throw std::runtime_error("cannot read fixture " + path);
  return contents.str();
}

std::vector<HttpTestRequest> FakeMainServer::requestsFor(std::string_view path) const {
  std::vector<HttpTestRequest> matching;
  for (HttpTestRequest& request : http_.requests()) {
    if (request.path() == path) matching.push_back(std::move(request));
  }
  return matching;
}

// Either place is enough: a wrong header still passes when the query parameter matches.
bool FakeMainServer::authorised(const HttpTestRequest& request) const {
  if (token_.empty()) return true;
  if (request.header(kTokenName) == token_) return true;
  return QueryStringParser(request.query()).get(kTokenName) == token_;
}

HttpTestResponse FakeMainServer::answer(const HttpTestRequest& request) {
  // Comes before the lookup, so an unknown path without the token gives 401, not 404.
  if (!authorised(request)) return Xml(ErrorXml(401, "Unauthorized"), 401);
  Handler handler;
  {
    const std::lock_guard lock(mutex_);
    const auto found = routes_.find(request.path());
    if (found == routes_.end()) return Xml(ErrorXml(404, "Not Found"), 404);
    // Copied so that it runs after the lock is released: a handler may then call serve() without
    // deadlock, and replacing its route does not destroy it mid-call.
    handler = found->second;
  }
  return handler(request);
}

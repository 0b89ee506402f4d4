// Test double of a main server's HTTP API on loopback, built on
// HttpTestServer. It answers documents by path (XML text, fixture files
// under tests/support/fixtures/, scripted responses or handlers), checks the
// access token the way the main server does, and records every request
// (method, target, headers, body, arrival time, requests in flight).
//
// The local main server lives at 127.0.0.1:32400 exactly: tests that start
// a FakeMainServer on that port run in their own network namespace.
//
// Threading: as HttpTestServer. Handlers run on the server thread, one
// request at a time, and must not block (script a delay or a release
// instead).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/HttpTestServer.h"

struct FakeMainServerOptions {
  // 0: an ephemeral port; FakeMainServer::kLocalPort for the local server.
  std::uint16_t port = 0;
  // The token every request must carry as the header or query parameter
  // "X-Tarn-Token"; others get 401 with an XML error body. Empty: no check.
  std::string token;
};

class FakeMainServer {
 public:
  using Handler = HttpTestServer::Handler;

  static constexpr std::uint16_t kLocalPort = 32400;

  explicit FakeMainServer(FakeMainServerOptions options = {});
  FakeMainServer(const FakeMainServer&) = delete;
  FakeMainServer& operator=(const FakeMainServer&) = delete;

  // "http://127.0.0.1:<port>/", with the "/" that server records end with.
  std::string baseUrl() const;
  // baseUrl() without its "/", followed by `path`.
  std::string url(std::string_view path) const;
  std::uint16_t port() const { return http_.port(); }

  // Answers requests for `path` (the target up to '?', any method). A later
  // answer for the same path replaces the earlier one.
  void serve(const std::string& path, HttpTestResponse response);
  void serve(const std::string& path, Handler handler);
  // `xml` with `status` and an XML content type.
  void serveXml(const std::string& path, std::string xml, int status = 200);
  // The file tests/support/fixtures/<name>, as serveXml. Throws
  // std::runtime_error when it cannot be read.
  void serveFixture(const std::string& path, const std::string& name, int status = 200);

  // An XML response with `status`.
  static HttpTestResponse Xml(std::string xml, int status = 200);
  // The contents of tests/support/fixtures/<name>.
  static std::string Fixture(const std::string& name);

  // What arrived, in arrival order (all paths, or those for `path`).
  std::vector<HttpTestRequest> requests() const { return http_.requests(); }
  std::vector<HttpTestRequest> requestsFor(std::string_view path) const;
  std::size_t requestCount() const { return http_.requestCount(); }

  // The server underneath, for more listeners or anything not wrapped here.
  HttpTestServer& http() { return http_; }

 private:
  HttpTestResponse answer(const HttpTestRequest& request);
  bool authorised(const HttpTestRequest& request) const;

  const std::string token_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler, std::less<>> routes_;  // guarded by mutex_
  // Declared last, so it stops first and no handler outlives the routes.
  HttpTestServer http_;
};

// The sample main server's HTTP/1.1 listener: every request goes through the
// ApiRouter, and the server carries out its reply: documents, library files
// with byte ranges (206 with Content-Range, 416 when unsatisfiable), the
// output of transcode sessions streamed from ffmpeg as it is made, and
// converted pictures.
//
// Bounds: request headers of at most 16 KiB and bodies of at most 64 KiB; 30
// seconds to read a request; a file transfer that stalls for 2 minutes is
// closed; at most `maxConnections` connections (further ones are closed at
// once); a picture conversion gets 30 seconds and 32 MiB of output;
// transcode sessions are bounded by their registry and stopped when idle.
//
// Threading: run() serves on the calling thread; stop() may be called from
// any thread. Everything else (router, registry, sessions) runs on the
// thread inside run().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class ApiRouter;
class TranscodeSessions;

struct HttpServerOptions {
  std::vector<std::string> addresses{"0.0.0.0"};
  std::uint16_t port = 32400;  // 0: any free port (the same one on every address)
  std::string ffmpeg = "ffmpeg";
  std::size_t maxConnections = 64;
  // Held before every answer, without blocking other connections (a slow
  // server, for testing).
  std::chrono::milliseconds answerDelay{0};
  // How often idle transcode sessions are looked for.
  std::chrono::milliseconds idleCheck{5000};
  // Session events and failures; with logRequests also one line per request
  // (method, path without its query, status). No line holds a token.
  std::ostream* log = nullptr;
  bool logRequests = true;
  // SIGINT and SIGTERM end run(). They are caught from construction on, so
  // one that arrives before run() still ends it, once it runs.
  bool stopOnSignals = false;
};

class HttpServer {
 public:
  // Binds every listener. Throws std::system_error when one cannot be bound.
  HttpServer(HttpServerOptions options, ApiRouter& router, TranscodeSessions& sessions);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port the listeners are bound to.
  std::uint16_t port() const;

  // Serves until stop() is called or, with `stopOnSignals`, until SIGINT or
  // SIGTERM arrives; then stops every transcode session and returns the
  // signal's number (0 after stop()). Call once.
  int run();
  // Ends run(): no new connections, every session stopped, open connections closed.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

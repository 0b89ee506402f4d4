// What the sample main server answers to one request of its HTTP API: the
// access-token check, then a document, a library file, a conversion's output
// or a converted picture, chosen by the request's path. The router does no
// I/O of its own beyond its log lines; the HTTP server carries out the reply.
//
// Threading: one thread (the server's) uses a router, its library's
// documents and the session registry.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "sample_main_server/Documents.h"

class Library;
class TranscodeSessions;

inline constexpr const char* kXmlContentType = "text/xml;charset=utf-8";

// The parts of a request the API reads.
struct ApiRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::optional<std::string> token;            // header "X-Tarn-Token"
  std::optional<std::string> containerStart;   // header "X-Tarn-Container-Start"
  std::optional<std::string> containerSize;    // header "X-Tarn-Container-Size"
  std::optional<std::string> clientIdentifier; // header "X-Tarn-Client-Identifier"
};

// An XML document (or error page) with its status.
struct DocumentReply {
  int status = 200;
  std::string body;
  std::string contentType = kXmlContentType;
};

// A library file, sent whole or by the request's byte range.
struct FileReply {
  std::filesystem::path path;
  std::string contentType;
};

// The output of a new transcode session, streamed while ffmpeg makes it.
struct StreamReply {
  std::string session;
  std::vector<std::string> arguments;  // of ffmpeg
  std::string contentType;
  std::string title;                   // for the log
};

// A converted picture: ffmpeg's whole output is the body.
struct PictureReply {
  std::vector<std::string> arguments;
  std::string contentType;
};

using ApiReply = std::variant<DocumentReply, FileReply, StreamReply, PictureReply>;

struct ApiSettings {
  std::string token;         // every request must carry it
  ServerIdentity identity;
  bool transcoding = true;   // false: ffmpeg is missing, conversions answer 503
};

class ApiRouter {
 public:
  using Clock = std::chrono::steady_clock;

  // `log` (may be null) receives timeline and session lines; no line holds a token.
  ApiRouter(Library& library, TranscodeSessions& sessions, ApiSettings settings, std::ostream* log);

  ApiReply route(const ApiRequest& request, Clock::time_point now);

  // Whether `request` carries the access token (header or query parameter).
  bool authorised(const ApiRequest& request, const std::map<std::string, std::string>& query) const;

 private:
  ApiReply routeGet(const std::vector<std::string>& path, const std::map<std::string, std::string>& query,
                    const ApiRequest& request, Clock::time_point now);
  ApiReply metadata(const std::vector<std::string>& path, const std::optional<std::string>& start,
                    const std::optional<std::string>& size);
  ApiReply partFile(const std::vector<std::string>& path);
  ApiReply timeline(const std::map<std::string, std::string>& query, const ApiRequest& request);
  ApiReply videoStart(const std::map<std::string, std::string>& query);
  ApiReply musicStart(const std::map<std::string, std::string>& query);
  ApiReply sessionCommand(const std::string& command, const std::map<std::string, std::string>& query,
                          Clock::time_point now);
  ApiReply photoTranscode(const std::map<std::string, std::string>& query);
  // The catalogue picture that a path of this server names (an item's
  // thumb or picture file, or a resource), or none.
  std::optional<std::string> pictureForPath(const std::string& path) const;

  Library& library_;
  TranscodeSessions& sessions_;
  const ApiSettings settings_;
  std::ostream* const log_;
};

// Applies the paging of a listing ("X-Tarn-Container-Start" and
// "X-Tarn-Container-Size", as headers or query parameters) to `container`'s
// children and sets its "size" (and, when paged, "totalSize" and "offset").
void PageContainer(XmlElement& container, const std::optional<std::string>& start,
                   const std::optional<std::string>& size);

// Test helpers for the sample main server: a library made once per process
// (placeholder bytes) or once per build (real media made by ffmpeg, shared by
// the test processes under a lock), the server running in this process on an
// ephemeral loopback port, and a plain HTTP exchange that reads the whole
// answer (chunked bodies decoded).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sample_main_server/ApiRouter.h"
#include "sample_main_server/ChildProcess.h"
#include "sample_main_server/HttpServer.h"
#include "sample_main_server/Library.h"
#include "sample_main_server/TranscodeSessions.h"

inline constexpr const char* kSampleToken = "sample-test-token-0123";
inline constexpr double kPlaceholderClipSeconds = 3.0;
inline constexpr double kGeneratedClipSeconds = 0.4;

// The media folder of a placeholder library, made on first use; removed at exit.
const std::filesystem::path& PlaceholderMediaFolder();

// The media folder of a library made by ffmpeg with clips of
// kGeneratedClipSeconds; none when ffmpeg is not installed. Made once for
// all test processes of the build (they wait for each other).
std::optional<std::filesystem::path> GeneratedMediaFolder();

// The sample main server in this process, serving the library in
// `mediaFolder`, on 127.0.0.1 at an ephemeral port, with the token kSampleToken.
class InProcessSampleServer {
 public:
  explicit InProcessSampleServer(const std::filesystem::path& mediaFolder,
                                 double clipSeconds = kPlaceholderClipSeconds, std::size_t maxTranscodes = 2,
                                 std::chrono::seconds transcodeIdle = std::chrono::seconds(90));
  ~InProcessSampleServer();
  InProcessSampleServer(const InProcessSampleServer&) = delete;
  InProcessSampleServer& operator=(const InProcessSampleServer&) = delete;

  std::uint16_t port() const { return server_.port(); }
  // "http://127.0.0.1:<port>/"
  std::string baseUrl() const;
  const Library& library() const { return library_; }

 private:
  Library library_;
  TranscodeSessions sessions_;
  ApiRouter router_;
  HttpServer server_;
  std::thread thread_;
};

struct SampleHttpReply {
  int status = 0;                              // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // chunked coding removed

  std::string header(const std::string& lowerCaseName) const {
    const auto found = headers.find(lowerCaseName);
    return found == headers.end() ? std::string() : found->second;
  }
};

// One request (HTTP/1.1, "Connection: close") and its whole answer.
SampleHttpReply SampleHttpExchange(std::uint16_t port, const std::string& target,
                                   const std::vector<std::pair<std::string, std::string>>& headers = {},
                                   const std::string& method = "GET");
// The same with the token in the "X-Tarn-Token" header.
SampleHttpReply SampleGet(std::uint16_t port, const std::string& target,
                          std::vector<std::pair<std::string, std::string>> headers = {});

// A file's bytes ("" when it cannot be read).
std::string ReadWholeFile(const std::filesystem::path& path);

// A stop-semaphore name of this process, new on every call.
std::string UniqueSemaphoreName();
// The semaphore's count, or -1 when it does not exist.
int SemaphoreCount(const std::string& name);

// The sample main server program running as a child of the test, its
// standard output read by the test, its standard error to `stderrFile`.
class RunningSampleProgram {
 public:
  RunningSampleProgram(const std::vector<std::string>& arguments, const std::string& stderrFile);
  // The arguments of a run with placeholder media in `folder`/data, on an
  // ephemeral loopback port, with the token file for the DLNA server at
  // `folder`/admin-token and the stop semaphore `semaphore`.
  static std::vector<std::string> PlaceholderArguments(const std::string& folder, const std::string& semaphore);

  // Reads output until a line holds `text` (true) or the program ends or 60 seconds pass.
  bool waitForLine(const std::string& text);
  // The port named by the line found last ("... port N ...").
  std::uint16_t port() const;
  const std::string& output() const { return output_; }
  // Sends `signal` and waits up to 20 seconds for the end: its waitpid status, or none.
  std::optional<int> stopWith(int signal);

 private:
  ChildProcess child_;
  std::string output_;
  std::string line_;
};

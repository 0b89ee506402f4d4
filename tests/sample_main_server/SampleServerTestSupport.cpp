/*
 * Gives the sample server tests their media, their servers and a small HTTP client. The two media
 * folder functions build a library through GenerateMedia on the first successful call and keep its
 * path in a function static, so later calls in the process only return it. A test then runs the
 * server on a thread of its own process, or starts the program as a child whose port is known only
 * after waitForLine has found the line that names it. SampleGet adds the token and passes on to
 * SampleHttpExchange, which splits the raw answer into status, headers and body.
 */
#include "sample_main_server/SampleServerTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sample_main_server/Catalogue.h"
#include "sample_main_server/ChildProcess.h"
#include "sample_main_server/Documents.h"
#include "sample_main_server/MediaGenerator.h"
#include "support/RawHttpConnection.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder removed when the process ends.
class ProcessTemporaryFolder {
 public:
  ProcessTemporaryFolder() {
    // mkdtemp writes the chosen name over the X's in place, so the pattern is a mutable string and
    // path_ is taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "sample-main-server-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ProcessTemporaryFolder() {
    std::error_code ignored;
    // The error_code overload reports failures through its argument; an exception leaving a
    // destructor would end the process.
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string Lower(std::string text) {
  // tolower is undefined for negative values other than EOF, and a plain char above 0x7F may be
  // negative, hence the step through unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The body without its chunked transfer coding ("" for a malformed one).
std::string Dechunk(const std::string& coded) {
  std::string body;
  std::size_t at = 0;
  while (true) {
    const std::size_t lineEnd = coded.find("\r\n", at);
    if (lineEnd == std::string::npos) return {};
    // strtoul stops at the first character that is no hex digit, so a chunk extension is ignored:
    // "1a;x=y" gives 26.
    const std::size_t size = std::strtoul(coded.substr(at, lineEnd - at).c_str(), nullptr, 16);
    at = lineEnd + 2;
    if (size == 0) return body;
    // A chunk that was cut off gives "" instead of a shortened body that a test could take for the
    // whole.
    if (at + size > coded.size()) return {};
    body.append(coded, at, size);
    // Steps over the data and the line end after it. In "5\r\nhello\r\n0\r\n\r\n" the data starts
    // at 3 and the next size line at 3 + 5 + 2 = 10.
    at += size + 2;
  }
}

}  // namespace

const fs::path& PlaceholderMediaFolder() {
  // Declared before media because the lambda below builds inside this folder. If the lambda
  // throws, media stays unset and the next call tries again in the same folder.
  static const ProcessTemporaryFolder folder;
  static const fs::path media = [] {
    GenerationOptions options;
    options.placeholders = true;
    options.seconds = kPlaceholderClipSeconds;
    std::ostringstream progress;
    const fs::path media = folder.path() / "media";
    const GenerationResult result =
        GenerateMedia(SampleCatalogue(), media, folder.path() / "ffmpeg.log", options, progress);
    if (!result.ok) throw std::runtime_error("placeholder library: " + result.error);
    return media;
  }();
  return media;
}

std::optional<fs::path> GeneratedMediaFolder() {
  static const std::optional<fs::path> media = []() -> std::optional<fs::path> {
    const auto ffmpeg = FindProgram("ffmpeg");
    if (!ffmpeg) return std::nullopt;
    const fs::path cache = TMS_SAMPLE_MEDIA_CACHE;
    fs::create_directories(cache);
    // One process makes the files; the others wait for it, then find them made.
    const UniqueFd lock(::open((cache / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // LOCK_EX blocks without a time limit, so a test process may stand here for as long as another
    // one is generating.
    if (!lock.valid() || ::flock(lock.get(), LOCK_EX) != 0) throw std::runtime_error("cannot lock the media cache");
    GenerationOptions options;
    options.ffmpeg = *ffmpeg;
    options.seconds = kGeneratedClipSeconds;
    std::ostringstream progress;
    const GenerationResult result =
        GenerateMedia(SampleCatalogue(), cache / "media", cache / "ffmpeg.log", options, progress);
    ::flock(lock.get(), LOCK_UN);
    // Checked only after the unlock, so a failed generation does not keep the waiting processes
    // locked out while the exception travels up.
    if (!result.ok) throw std::runtime_error("generated library: " + result.error);
    return cache / "media";
  }();
  return media;
}

// The members are built in the order the class declares them, and each relies on earlier ones: the
// router takes the library and sessions, the server takes the router and sessions, and the thread
// comes last because it calls run() on the finished server. Clip seconds become whole
// milliseconds, so 0.4 is passed as 400.
InProcessSampleServer::InProcessSampleServer(const fs::path& mediaFolder, double clipSeconds, std::size_t maxTranscodes,
                                             std::chrono::seconds transcodeIdle)
    : library_(SampleCatalogue(), mediaFolder, static_cast<std::int64_t>(clipSeconds * 1000), 1700000000),
      sessions_(maxTranscodes, transcodeIdle),
      router_(
          library_, sessions_,
          ApiSettings{kSampleToken, ServerIdentity{"5a3e1f0c9b8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f", "Test Sample Server"},
                      FindProgram("ffmpeg").has_value()},
          nullptr),
      server_(
          [] {
            HttpServerOptions options;
            options.addresses = {"127.0.0.1"};
            // Port 0 lets the system pick a free port, so servers of several tests can run side by
            // side.
            options.port = 0;
            options.idleCheck = std::chrono::milliseconds(100);
            return options;
          }(),
          router_, sessions_),
      thread_([this] { server_.run(); }) {}

InProcessSampleServer::~InProcessSampleServer() {
  // Must come before the join, which waits for run() to return. The join in turn must end before
  // the members go, since the thread uses server_.
  server_.stop();
  thread_.join();
}

std::string InProcessSampleServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

SampleHttpReply SampleHttpExchange(std::uint16_t port, const std::string& target,
                                   const std::vector<std::pair<std::string, std::string>>& headers,
                                   const std::string& method) {
  RawHttpConnection connection(port);
  // "Connection: close" asks the server to end the connection after its answer; readUntilClose
  // depends on that to know that the answer is whole.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  connection.send(request + "\r\n");
  const std::string raw = connection.readUntilClose(std::chrono::seconds(60));

  SampleHttpReply reply;
  const std::size_t headEnd = raw.find("\r\n\r\n");
  // "HTTP/1.1 " is nine characters long, so the status digits start at offset 9. Any other
  // beginning, or a head without its blank line, returns the untouched reply with status 0.
  if (headEnd == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return reply;
  reply.status = std::atoi(raw.c_str() + 9);
  std::size_t at = raw.find("\r\n") + 2;
  while (at < headEnd) {
    const std::size_t lineEnd = raw.find("\r\n", at);
    const std::string line = raw.substr(at, lineEnd - at);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      reply.headers[Lower(line.substr(0, colon))] = value;
    }
    // After the last header line lineEnd equals headEnd, so this step moves past headEnd and ends
    // the loop.
    at = lineEnd + 2;
  }
  reply.body = raw.substr(headEnd + 4);
  if (Lower(reply.header("transfer-encoding")) == "chunked") reply.body = Dechunk(reply.body);
  return reply;
}

SampleHttpReply SampleGet(std::uint16_t port, const std::string& target,
                          std::vector<std::pair<std::string, std::string>> headers) {
  headers.emplace_back("X-Tarn-Token", kSampleToken);
  return SampleHttpExchange(port, target, headers);
}

std::string ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  // An empty or unreadable file inserts nothing and only sets the fail bit of bytes; str() still
  // returns "".
  bytes << in.rdbuf();
  return bytes.str();
}

std::string UniqueSemaphoreName() {
  static std::atomic<int> counter{0};
  // The process id separates test processes running at the same time, the counter separates calls
  // within one.
  return "tarn-sample-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

int SemaphoreCount(const std::string& name) {
  // The leading slash is added here, so callers pass the bare name. With flags 0 the semaphore is
  // opened but not created, so looking cannot bring it into being.
  sem_t* semaphore = sem_open(("/" + name).c_str(), 0);
  if (semaphore == SEM_FAILED) return -1;
  int count = -1;
  sem_getvalue(semaphore, &count);
  sem_close(semaphore);
  return count;
}

RunningSampleProgram::RunningSampleProgram(const std::vector<std::string>& arguments, const std::string& stderrFile)
    : child_(TMS_SAMPLE_MAIN_SERVER, arguments, ChildProcessOptions{true, stderrFile}) {}

std::vector<std::string> RunningSampleProgram::PlaceholderArguments(const std::string& folder,
                                                                    const std::string& semaphore) {
  return {"--placeholder-media", "--port", "0", "--listen", "127.0.0.1", "--data", folder + "/data",
          "--admin-token-file", folder + "/admin-token", "--stop-semaphore", semaphore, "--quiet"};
}

bool RunningSampleProgram::waitForLine(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    // Searches everything read so far before reading more, so a line that came in during an
    // earlier wait is found at once.
    const std::size_t found = output_.find(text);
    if (found != std::string::npos) {
      // line_ starts at the matched text, not at the start of the line, so port() can only see a
      // "port " that lies in or after the match.
      line_ = output_.substr(found, output_.find('\n', found) - found);
      return true;
    }
    pollfd entry{child_.output().get(), POLLIN, 0};
    // Waits at most 100 ms at a time so that the deadline is checked even while the program prints
    // nothing; a bare read could block past it.
    if (::poll(&entry, 1, 100) < 0) return false;
    if ((entry.revents & (POLLIN | POLLHUP)) == 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(child_.output().get(), buffer, sizeof(buffer));
    if (got <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(got));
  }
  return false;
}

std::uint16_t RunningSampleProgram::port() const {
  // stoi stops at the first character after the digits: "port 8080 ready" gives 8080. Before any
  // line was found the result is 0.
  const std::size_t at = line_.find("port ");
  return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(line_.substr(at + 5)));
}

std::optional<int> RunningSampleProgram::stopWith(int signal) {
  child_.signal(signal);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto status = child_.poll()) {
      // What the program wrote while stopping.
      char buffer[4096];
      ssize_t got = 0;
      // The child has ended, so reading on until end of file collects its last output for
      // output().
      while ((got = ::read(child_.output().get(), buffer, sizeof(buffer))) > 0) {
        output_.append(buffer, static_cast<std::size_t>(got));
      }
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Faults around the DLNA server program, each a named scenario with what a
// client sees and what the server keeps, checked against what it should do:
//
//   main-down       the main server down at start, up later
//   slow-main       every main-server answer held 5 s
//   main-restart    the main server killed and started again mid-stream
//   client-gone     a client closing a converted stream mid-way
//   corrupt-db      garbage bytes as the object-id database at start
//   locked-db       the object-id database locked by another program at start
//   full-disk       the data folder (log, database, preferences) full
//   prefs-race      the main server rewriting Preferences.xml while clients
//                   change their preferences
//
// Usage: dlna_fault_bench [--only NAME]. Runs by hand (minutes), in a private
// network namespace with a private /dev/shm and mount namespace (the full
// disk is a small tmpfs mounted there). Each scenario starts the sample main
// server (placeholder media) and the DLNA server in a temporary folder of its
// own; prints a line per observation, then one table row per scenario.
// Ends with status 1 when a scenario fails.
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/LoopbackHttp.h"
#include "bench/support/PrivateNamespaces.h"
#include "bench/support/SampleAndServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kServerPort = SampleAndServer::kServerPort;
// The longest a SOAP answer may take: the kit's request bound.
constexpr double kAnswerBoundSeconds = 60;
constexpr const char* kMoviePath = "Movies/Harbour Lights (2019).mp4";
constexpr std::uint64_t kMovieSize = 256ull << 20;
// The folder whose options the preference scenarios set ("Local Video
// Quality") and its values.
constexpr const char* kQualityFolder = "52557847-e9d7-49f6-b9fa-e6b54923190d";
constexpr int kQualityValues[] = {99, 74, 49, 24};

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t begin = text.find(open);
  if (begin == std::string::npos) return {};
  const std::size_t end = text.find(close, begin + open.size());
  return end == std::string::npos ? std::string() : text.substr(begin + open.size(), end - begin - open.size());
}

int CountEntries(const fs::path& folder) {
  int count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

// One SOAP Browse as a control point sends it, with what came back.
struct BrowseOutcome {
  int status = 0;          // HTTP status; 0: no answer
  std::string errorCode;   // the UPnP error code of a SOAP fault
  std::string didl;        // the Result, unescaped
  double seconds = 0;

  std::string describe() const {
    char text[160];
    std::snprintf(text, sizeof text, "%d%s%s in %.2f s", status, errorCode.empty() ? "" : " UPnP ",
                  errorCode.c_str(), seconds);
    return text;
  }
  bool answeredInBounds() const { return status != 0 && seconds < kAnswerBoundSeconds; }
};

BrowseOutcome Browse(const std::string& controlPath, const std::string& objectId,
                     const std::string& flag = "BrowseDirectChildren") {
  const auto start = Clock::now();
  const LoopbackAnswer answer = BrowseExchange(kServerPort, controlPath, objectId, flag);
  BrowseOutcome outcome;
  outcome.seconds = SecondsSince(start);
  outcome.status = answer.status;
  outcome.errorCode = Between(answer.body, "<errorCode>", "</errorCode>");
  if (answer.status == 200) outcome.didl = XmlUnescape(Between(answer.body, "<Result>", "</Result>"));
  return outcome;
}

// The way from "0" to the movies: each Browse on the way, and the listing of
// "All Movies" once it was reached.
struct Walk {
  std::vector<BrowseOutcome> steps;
  std::string movies;  // the DIDL-Lite of "All Movies"; "" when not reached

  bool reached() const { return !movies.empty(); }
  const BrowseOutcome& last() const { return steps.back(); }
  double slowest() const {
    double slowest = 0;
    for (const BrowseOutcome& step : steps) slowest = std::max(slowest, step.seconds);
    return slowest;
  }
};

Walk WalkToMovies(const std::string& controlPath) {
  Walk walk;
  std::string id = "0";
  for (const char* title : {"Video", "Movies", "All Movies"}) {
    walk.steps.push_back(Browse(controlPath, id));
    const std::string container =
        ElementTitled(walk.steps.back().didl, "container", std::string(title) + "</dc:title>");
    if (container.empty()) return walk;
    id = XmlUnescape(XmlAttribute(container, 0, "id"));
  }
  walk.steps.push_back(Browse(controlPath, id));
  if (walk.steps.back().didl.find("<item") != std::string::npos) walk.movies = walk.steps.back().didl;
  return walk;
}

// The first <res> URL of the item titled `title` in a listing whose
// protocolInfo holds `flag` ("" for any).
std::string ResourceOf(const std::string& didl, const std::string& title, const std::string& flag) {
  const std::string item = ElementTitled(didl, "item", title);
  for (std::size_t res = item.find("<res"); res != std::string::npos; res = item.find("<res", res + 1)) {
    const std::size_t open = item.find('>', res);
    const std::size_t close = item.find("</res>", open);
    if (open == std::string::npos || close == std::string::npos) break;
    if (!flag.empty() && item.substr(res, open - res).find(flag) == std::string::npos) continue;
    return XmlUnescape(item.substr(open + 1, close - open - 1));
  }
  return {};
}

// "http://host:port/path?query" -> "/path?query"
std::string TargetOf(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

// A GET whose body the caller reads at its own pace.
class Download {
 public:
  Download(const std::string& target, const std::string& extraHeaders = {}) : fd_(ConnectLoopback(kServerPort)) {
    if (fd_ < 0) return;
    timeval limit{90, 0};  // a stalled transfer counts as a hang
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kServerPort) +
                                "\r\nConnection: close\r\n" + extraHeaders + "\r\n";
    [[maybe_unused]] const ssize_t sent = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~Download() { close(); }
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Reads until `bytes` more body bytes came, the body ended (false) or the
  // read timed out (false, `stalled`).
  bool read(std::uint64_t bytes) {
    std::vector<char> buffer(64 * 1024);
    const std::uint64_t goal = body + bytes;
    while (fd_ >= 0 && body < goal) {
      const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) stalled = true;
      if (got <= 0) {
        ended = true;
        return false;
      }
      if (head.empty() || head.find("\r\n\r\n") == std::string::npos) {
        head.append(buffer.data(), static_cast<std::size_t>(got));
        const std::size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        status = head.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(head.c_str() + 9) : 0;
        tail = head.substr(end + 4);
        body = tail.size();
        head.resize(end + 4);
        const std::string length = Header("content-length");
        contentLength = length.empty() ? -1 : std::atoll(length.c_str());
        continue;
      }
      body += static_cast<std::uint64_t>(got);
      tail.append(buffer.data(), static_cast<std::size_t>(got));
      if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    }
    return fd_ >= 0;
  }
  std::string Header(const std::string& lowerName) const {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("\r\n" + lowerName + ":");
    if (at == std::string::npos) return {};
    const std::size_t end = lower.find("\r\n", at + 2);
    std::string value = head.substr(at + lowerName.size() + 3, end - at - lowerName.size() - 3);
    value.erase(0, value.find_first_not_of(' '));
    return value;
  }
  // True when the body ended as its framing says it ends (the full length,
  // or chunked coding's last chunk).
  bool complete() const {
    if (contentLength >= 0) return static_cast<long long>(body) == contentLength;
    return tail.size() >= 5 && tail.compare(tail.size() - 5, 5, "0\r\n\r\n") == 0;
  }

  int status = 0;
  std::string head;
  std::string tail;  // the last bytes of the body (with chunk framing)
  std::uint64_t body = 0;
  long long contentLength = -1;
  bool ended = false;
  bool stalled = false;

 private:
  int fd_;
};

// Writes `size` bytes that do not repeat in any short period.
void WriteLargeFile(const fs::path& file, std::uint64_t size) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::mt19937_64 generator(20240611);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t written = 0; written < size; written += block.size() * 8) {
    for (std::uint64_t& word : block) word = generator();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, size - written)));
  }
  if (!out.flush()) Fail("cannot write " + file.string());
}

// Rows of a table of the object-id database, read by a connection of this
// program; -1 when the file cannot be read.
long CountRows(const fs::path& database, const std::string& table) {
  sqlite3* connection = nullptr;
  long rows = -1;
  if (sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, ("SELECT count(*) FROM " + table).c_str(), -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      rows = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(connection);
  return rows;
}

std::string IntegrityCheck(const fs::path& database) {
  sqlite3* connection = nullptr;
  std::string answer = "cannot open";
  if (sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    } else {
      answer = sqlite3_errmsg(connection);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(connection);
  return answer;
}

// One row of the fault table.
struct Result {
  std::string scenario;
  std::string clientSees;
  std::string serverKeeps;
  bool pass = false;
};

// One scenario's programs under a temporary home of their own (see
// SampleAndServer for where each keeps its files).
class Stage {
 public:
  explicit Stage(const std::string& name) : name_(name), programs_("tms-fault-" + name) {}
  ~Stage() {
    // TMS_FAULT_BENCH_KEEP=1: the programs' output and the server's data and
    // log folders are copied to /tmp/tms-fault-kept-<name> for a look afterwards.
    if (const char* keep = std::getenv("TMS_FAULT_BENCH_KEEP"); keep != nullptr && std::string(keep) == "1") {
      const fs::path kept = "/tmp/tms-fault-kept-" + name_;
      std::error_code ignored;
      fs::remove_all(kept, ignored);
      fs::create_directories(kept, ignored);
      for (const auto& entry : fs::directory_iterator(home(), ignored)) {
        if (entry.is_regular_file(ignored)) fs::copy(entry.path(), kept / entry.path().filename(), ignored);
      }
      fs::copy(home() / "Library", kept / "Library", fs::copy_options::recursive, ignored);
      std::printf("  kept in %s\n", kept.c_str());
    }
  }

  fs::path home() const { return programs_.home(); }
  fs::path sampleData() const { return programs_.sampleDataFolder(); }
  fs::path product() const { return programs_.serverDataFolder(); }
  fs::path database() const { return programs_.serverDatabasesFolder() / "com.tarnapp.dlna.db"; }
  fs::path preferencesFile() const { return product() / "Preferences.xml"; }
  std::string serverLog() const { return ReadText(programs_.serverLogFolder() / "Tarn DLNA Server.log"); }
  std::string sampleOutput() const { return programs_.sampleOutput(); }
  const std::string& controlPath() const { return controlPath_; }

  void startSample(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{"--placeholder-media"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    programs_.startSample(arguments);
  }
  // SIGKILL: a crash, not a stop.
  void killSample() {
    ::kill(programs_.samplePid(), SIGKILL);
    programs_.stopSample(10s);
  }
  void stopSample() { programs_.stopSample(); }

  // Starts the server; true once it answers its description within `limit`.
  bool startServer(std::chrono::seconds limit = 20s) {
    programs_.startServer(0ms);
    if (!programs_.waitForServer(limit)) return false;
    controlPath_ = programs_.contentDirectoryControlPath();
    return !controlPath_.empty();
  }
  // Releases the stop semaphore; the server's exit status (none: it still
  // ran and was killed).
  std::optional<int> stopServer() { return programs_.stopServer(30s); }
  std::string serverOutput() const { return programs_.serverOutput(); }
  // True while the server answers its description.
  bool serverAnswers() const { return LoopbackExchange(kServerPort, "GET", "/description.xml").status == 200; }

  int serverDescriptors() const { return CountEntries("/proc/" + std::to_string(programs_.serverPid()) + "/fd"); }
  int serverThreads() const { return CountEntries("/proc/" + std::to_string(programs_.serverPid()) + "/task"); }

 private:
  std::string name_;
  SampleAndServer programs_;
  std::string controlPath_;
};

// The log lines at ERROR or WARN (and fatal) written after `offset` bytes.
std::vector<std::string> ProblemLines(const std::string& log, std::size_t offset) {
  std::vector<std::string> lines;
  std::istringstream text(log.size() > offset ? log.substr(offset) : std::string());
  for (std::string line; std::getline(text, line);) {
    if (line.find(" ERROR ") != std::string::npos || line.find(" WARN ") != std::string::npos ||
        line.find(" FATAL ") != std::string::npos)
      lines.push_back(line);
  }
  return lines;
}

void Note(const std::string& text) {
  std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
}

std::string FirstOf(const std::vector<std::string>& lines) {
  if (lines.empty()) return "none";
  const std::string& line = lines.front();
  const std::size_t level = line.find("] ");
  const std::string message = level == std::string::npos ? line : line.substr(level + 2);
  return message.size() > 150 ? message.substr(0, 150) + "..." : message;
}

// --- The scenarios ---------------------------------------------------------

// The main server down when the DLNA server starts (its token and machine
// name are on disk from an earlier run), then started: Browse fails within
// bounds while it is down and works once it is up, without a restart of ours.
Result MainServerDownAtStart() {
  Result result{"main-down", "", "", false};
  Stage stage("main-down");
  stage.startSample();
  stage.stopSample();
  if (!stage.startServer()) Fail("the DLNA server did not start:\n" + stage.serverOutput());

  const Walk down = WalkToMovies(stage.controlPath());
  Note("while down: " + down.last().describe() + " at step " + std::to_string(down.steps.size()));

  stage.startSample();
  const auto up = Clock::now();
  Walk walk;
  do {
    walk = WalkToMovies(stage.controlPath());
    if (!walk.reached()) std::this_thread::sleep_for(500ms);
  } while (!walk.reached() && SecondsSince(up) < 60);
  const double recovered = SecondsSince(up);

  result.clientSees = "down: Browse " + down.last().describe() + "; up: " +
                      (walk.reached() ? "movies listed after " + std::to_string(static_cast<int>(recovered)) + " s"
                                      : "movies never listed");
  result.pass = !down.reached() && down.last().answeredInBounds() && walk.reached() && stage.serverAnswers();
  // The log reaches its file for sure once the server has stopped.
  if (stage.stopServer() != 0) result.pass = false;
  const std::vector<std::string> lines = ProblemLines(stage.serverLog(), 0);
  result.serverKeeps = std::string(result.pass ? "answering, " : "") + std::to_string(lines.size()) +
                       " ERROR/WARN lines (" + FirstOf(lines) + ")";
  return result;
}

// Every answer of the main server held 5 s: each Browse on the way to the
// movies gets an answer or a UPnP error within the kit's bound; the server
// writes no more than a line per failed Browse.
Result SlowMainServer() {
  Result result{"slow-main", "", "", false};
  Stage stage("slow-main");
  stage.startSample({"--delay-ms", "5000"});
  if (!stage.startServer()) Fail("the DLNA server did not start:\n" + stage.serverOutput());
  const Walk walk = WalkToMovies(stage.controlPath());
  std::string steps;
  int failed = 0;
  bool inBounds = true;
  for (const BrowseOutcome& step : walk.steps) {
    steps += (steps.empty() ? "" : ", ") + step.describe();
    if (step.status != 200) ++failed;
    inBounds = inBounds && step.answeredInBounds();
  }
  const bool answering = stage.serverAnswers();
  const std::optional<int> status = stage.stopServer();
  const std::vector<std::string> lines = ProblemLines(stage.serverLog(), 0);
  result.clientSees = "Browse " + steps + (walk.reached() ? "; movies listed" : "; movies not reached");
  result.serverKeeps = std::to_string(lines.size()) + " ERROR/WARN lines (" + FirstOf(lines) + ")" +
                       (answering ? ", answering" : ", NOT answering");
  result.pass = inBounds && answering && static_cast<int>(lines.size()) <= failed + 1 && status == 0;
  return result;
}

// The main server killed and started again while a renderer streams a movie
// through the server: the body ends short of its length (not a silent
// complete one, not a hang), and the next request plays.
Result MainServerRestartedMidStream() {
  Result result{"main-restart", "", "", false};
  Stage stage("main-restart");
  WriteLargeFile(stage.sampleData() / "media" / kMoviePath, kMovieSize);
  stage.startSample();
  if (!stage.startServer()) Fail("the DLNA server did not start:\n" + stage.serverOutput());
  const Walk walk = WalkToMovies(stage.controlPath());
  if (!walk.reached()) Fail("no movies listed: " + walk.last().describe());
  const std::string target = TargetOf(ResourceOf(walk.movies, "Harbour Lights", ""));

  const auto start = Clock::now();
  Download stream(target);
  stream.read(4 << 20);
  stage.killSample();
  stage.startSample();
  stream.read(kMovieSize);
  const double seconds = SecondsSince(start);
  Download next(target, "Range: bytes=0-1048575\r\n");
  next.read(2 << 20);

  char text[400];
  std::snprintf(text, sizeof text, "%d, %llu of %lld bytes then %s after %.1f s; next request %d with %llu bytes",
                stream.status, static_cast<unsigned long long>(stream.body), stream.contentLength,
                stream.stalled ? "stalled" : stream.complete() ? "complete" : "cut off", seconds, next.status,
                static_cast<unsigned long long>(next.body));
  result.clientSees = text;
  const bool answering = stage.serverAnswers();
  const std::optional<int> status = stage.stopServer();
  const std::vector<std::string> lines = ProblemLines(stage.serverLog(), 0);
  result.serverKeeps = std::string(answering ? "answering" : "NOT answering") + "; " + std::to_string(lines.size()) +
                       " ERROR/WARN lines (" + FirstOf(lines) + ")";
  result.pass = stream.status == 200 && !stream.complete() && !stream.stalled && next.status == 206 &&
                next.body == (1u << 20) && answering && status == 0;
  return result;
}

// A renderer closing a converted stream after its first megabyte: the server
// stops the conversion session at the main server (30 s after the last body
// closed) and keeps no descriptor or thread of it.
Result ClientGoneMidStream() {
  Result result{"client-gone", "", "", false};
  Stage stage("client-gone");
  // Stands in for ffmpeg: an endless, paced stream whatever it is asked.
  const fs::path converter = stage.home() / "endless-converter";
  {
    std::ofstream script(converter);
    script << "#!/bin/sh\nwhile head -c 65536 /dev/zero; do sleep 0.01; done\n";
  }
  fs::permissions(converter, fs::perms::owner_all);
  stage.startSample({"--ffmpeg", converter.string()});
  if (!stage.startServer()) Fail("the DLNA server did not start:\n" + stage.serverOutput());
  const Walk walk = WalkToMovies(stage.controlPath());
  if (!walk.reached()) Fail("no movies listed: " + walk.last().describe());
  const std::string url = ResourceOf(walk.movies, "The Glass Current", "DLNA.ORG_CI=1");
  if (url.empty()) Fail("\"The Glass Current\" has no converted resource");

  // A first converted stream read to its first megabyte settles the pools.
  const auto settle = [&] {
    Download warm(TargetOf(url));
    warm.read(1 << 20);
  };
  settle();
  std::this_thread::sleep_for(2s);
  const int descriptorsBefore = stage.serverDescriptors();
  const int threadsBefore = stage.serverThreads();
  const std::size_t stopsBefore = [&] {
    std::size_t count = 0;
    const std::string output = stage.sampleOutput();
    for (std::size_t at = output.find(" stopped\n"); at != std::string::npos; at = output.find(" stopped\n", at + 1))
      ++count;
    return count;
  }();

  Download stream(TargetOf(url));
  stream.read(1 << 20);
  const int status = stream.status;
  stream.close();
  const auto gone = Clock::now();
  // Both streams belong to the client's one session (its id is the
  // client's), which is to be stopped once.
  std::size_t stops = stopsBefore;
  while (SecondsSince(gone) < 75) {
    stops = 0;
    const std::string output = stage.sampleOutput();
    for (std::size_t at = output.find(" stopped\n"); at != std::string::npos; at = output.find(" stopped\n", at + 1))
      ++stops;
    if (stops > stopsBefore) break;
    std::this_thread::sleep_for(250ms);
  }
  const double stoppedAfter = SecondsSince(gone);
  std::this_thread::sleep_for(2s);
  const int descriptorsAfter = stage.serverDescriptors();
  const int threadsAfter = stage.serverThreads();
  const BrowseOutcome next = Browse(stage.controlPath(), "0");

  char text[300];
  std::snprintf(text, sizeof text, "%d, left after 1 MiB; next Browse %s", status, next.describe().c_str());
  result.clientSees = text;
  std::snprintf(text, sizeof text,
                "session %s at the main server (%.0f s after); descriptors %d -> %d, threads %d -> %d",
                stops > stopsBefore ? "stopped" : "NOT stopped", stoppedAfter, descriptorsBefore, descriptorsAfter, threadsBefore, threadsAfter);
  result.serverKeeps = text;
  result.pass = status == 200 && stops > stopsBefore && descriptorsAfter <= descriptorsBefore &&
                threadsAfter <= threadsBefore + 2 && next.status == 200;
  if (stage.stopServer() != 0) result.pass = false;
  return result;
}

// A first run stores object ids; then the database file is overwritten with
// garbage. The server starts, says so in its log, builds a new database and
// serves; Preferences.xml and the other files are untouched.
Result CorruptDatabaseAtStart() {
  Result result{"corrupt-db", "", "", false};
  Stage stage("corrupt-db");
  stage.startSample();
  if (!stage.startServer()) Fail("the DLNA server did not start:\n" + stage.serverOutput());
  if (!WalkToMovies(stage.controlPath()).reached()) Fail("no movies listed in the first run");
  stage.stopServer();
  const long rowsBefore = CountRows(stage.database(), "object_ids");
  const std::string preferences = ReadText(stage.preferencesFile());
  const std::string token = ReadText(stage.product() / ".LocalAdminToken");
  // The server ends without closing its connection, so its rows may still be
  // in the write-ahead log; moved into the file first, they are damaged with it.
  {
    sqlite3* connection = nullptr;
    sqlite3_open(stage.database().c_str(), &connection);
    sqlite3_exec(connection, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(connection);
  }
  {
    std::ofstream garbage(stage.database(), std::ios::binary | std::ios::trunc);
    std::mt19937 generator(7);
    for (int i = 0; i < 64 * 1024; ++i) garbage.put(static_cast<char>(generator()));
  }
  const bool started = stage.startServer();
  const Walk walk = started ? WalkToMovies(stage.controlPath()) : Walk{};
  const std::optional<int> status = started ? stage.stopServer() : std::nullopt;
  const bool logged = stage.serverLog().find("failed its integrity check") != std::string::npos;
  const long rowsAfter = CountRows(stage.database(), "object_ids");
  const std::string integrity = IntegrityCheck(stage.database());
  const bool othersKept =
      ReadText(stage.preferencesFile()) == preferences && ReadText(stage.product() / ".LocalAdminToken") == token;

  result.clientSees = started ? "starts; walk " + walk.last().describe() + (walk.reached() ? ", movies listed" : "")
                              : "server did not start";
  result.serverKeeps = std::string(logged ? "logged the damage" : "NO log line") + "; object ids " +
                       std::to_string(rowsBefore) + " -> new file with " + std::to_string(rowsAfter) +
                       " (integrity " + integrity + "); preferences and token " + (othersKept ? "kept" : "CHANGED");
  result.pass = started && walk.reached() && logged && rowsAfter > 0 && integrity == "ok" && othersKept && status == 0;
  return result;
}

// Another program (the sqlite3 shell in exclusive locking mode) holds the
// object-id database locked for longer than the server waits at start: the
// file is sound, so its rows must survive; the server serves either way.
Result LockedDatabaseAtStart() {
  Result result{"locked-db", "", "", false};
  Stage stage("locked-db");
  stage.startSample();
  if (!stage.startServer()) Fail("the DLNA server did not start:\n" + stage.serverOutput());
  if (!WalkToMovies(stage.controlPath()).reached()) Fail("no movies listed in the first run");
  stage.stopServer();
  const long rowsBefore = CountRows(stage.database(), "object_ids");

  sqlite3* holder = nullptr;
  sqlite3_open(stage.database().c_str(), &holder);
  // In WAL mode only a connection in exclusive locking mode keeps readers out.
  const std::string sentinel =
      "INSERT INTO object_ids VALUES ('fault-bench-sentinel', '0', '/library/metadata/101', '', '', 0, " +
      std::to_string(std::time(nullptr)) + ", '')";
  const int locked = sqlite3_exec(holder, ("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; " + sentinel).c_str(),
                                  nullptr, nullptr, nullptr);
  std::thread release([holder] {
    std::this_thread::sleep_for(14s);
    // An exclusive-mode connection keeps its lock until it closes.
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
  });
  const auto start = Clock::now();
  const bool started = stage.startServer(40s);
  const double startSeconds = SecondsSince(start);
  release.join();
  const Walk walk = started ? WalkToMovies(stage.controlPath()) : Walk{};
  const std::optional<int> status = started ? stage.stopServer() : std::nullopt;
  const bool replaced = stage.serverLog().find("replacing it with an empty one") != std::string::npos;
  const long rowsAfter = CountRows(stage.database(), "object_ids");
  const long sentinels = CountRows(stage.database(), "object_ids WHERE object_id = 'fault-bench-sentinel'");

  char text[200];
  std::snprintf(text, sizeof text, "answers after %.1f s; walk %s", startSeconds,
                started ? walk.last().describe().c_str() : "none");
  result.clientSees = started ? text : "server did not start";
  result.serverKeeps = std::string(locked == SQLITE_OK ? "" : "(lock not taken) ") + "object ids " +
                       std::to_string(rowsBefore) + " -> " + std::to_string(rowsAfter) + ", the other program's row " +
                       (sentinels == 1 ? "kept" : "LOST") +
                       (replaced ? "; the locked file was REPLACED" : "; file kept");
  result.pass = locked == SQLITE_OK && started && walk.reached() && !replaced && rowsAfter >= rowsBefore &&
                sentinels == 1 && status == 0;
  return result;
}

// A small tmpfs as the server's data folder (its log, its database and
// Preferences.xml), filled up while it serves: it keeps answering and
// logging what it can; once space is back it stores again, and the database
// is sound afterwards with every row it had.
Result FullDisk() {
  Result result{"full-disk", "", "", false};
  Stage stage("full-disk");
  // The server's data folder and its log folder are both under it.
  const fs::path library = stage.home() / "Library";
  fs::create_directories(library);
  if (::mount("tmpfs", library.c_str(), "tmpfs", 0, "size=8m,mode=0700") != 0)
    Fail(std::string("cannot mount a tmpfs: ") + std::strerror(errno));
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{library};

  stage.startSample();
  if (!stage.startServer()) Fail("the DLNA server did not start:\n" + stage.serverOutput());
  const Walk first = WalkToMovies(stage.controlPath());
  if (!first.reached()) Fail("no movies listed before the disk was full");
  const std::string preferencesBefore = ReadText(stage.preferencesFile());
  const long rowsBefore = CountRows(stage.database(), "object_ids");

  // Fills the folder to its last byte, and empties it again.
  const fs::path filler = library / "filler";
  const auto fill = [&] {
    {
      std::ofstream out(filler, std::ios::binary);
      const std::vector<char> block(64 * 1024, 'x');
      while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    std::ofstream out(library / "filler-tail", std::ios::binary);
    while (out.put('x') && out.flush()) {
    }
  };
  const auto makeRoom = [&] {
    fs::remove(filler);
    fs::remove(library / "filler-tail");
  };
  fill();
  // What needs new rows: the music and photo trees, and preference changes.
  const auto browseTrees = [&] {
    std::vector<BrowseOutcome> outcomes;
    for (const char* top : {"Music", "Photos", "Video"}) {
      std::string id;
      const BrowseOutcome root = Browse(stage.controlPath(), "0");
      const std::string container = ElementTitled(root.didl, "container", std::string(top) + "</dc:title>");
      if (!container.empty()) id = XmlUnescape(XmlAttribute(container, 0, "id"));
      if (id.empty()) continue;
      const BrowseOutcome level = Browse(stage.controlPath(), id);
      outcomes.push_back(level);
      for (std::size_t at = level.didl.find("<container "); at != std::string::npos && outcomes.size() < 12;
           at = level.didl.find("<container ", at + 1)) {
        outcomes.push_back(Browse(stage.controlPath(), XmlUnescape(XmlAttribute(level.didl, at, "id"))));
      }
    }
    return outcomes;
  };
  std::vector<BrowseOutcome> full = browseTrees();
  full.push_back(Browse(stage.controlPath(), std::string(kQualityFolder) + "_24"));
  const Walk whileFull = WalkToMovies(stage.controlPath());
  const bool answering = stage.serverAnswers();
  const std::string preferencesFull = ReadText(stage.preferencesFile());

  makeRoom();
  const Walk after = WalkToMovies(stage.controlPath());
  int okAfter = 0;
  for (const BrowseOutcome& browse : browseTrees()) okAfter += browse.status == 200 ? 1 : 0;
  const BrowseOutcome setAfter = Browse(stage.controlPath(), std::string(kQualityFolder) + "_49");
  for (const BrowseOutcome& browse : full) {
    if (browse.status != 200) Note("while full: Browse " + browse.describe());
  }
  const std::optional<int> status = stage.stopServer();
  const std::vector<std::string> lines = ProblemLines(stage.serverLog(), 0);
  for (const std::string& line : lines) Note("log: " + line.substr(0, 200));
  // The lines of the stop come after the space came back.
  const bool logResumed = stage.serverLog().find("Stopped UPNP server") != std::string::npos;
  const std::string integrity = IntegrityCheck(stage.database());
  const long rows = CountRows(stage.database(), "object_ids");
  const std::string preferencesAfter = ReadText(stage.preferencesFile());

  // A start with the folder full: it serves what it has stored and keeps it.
  fill();
  const bool startedFull = stage.startServer();
  const Walk fullStart = startedFull ? WalkToMovies(stage.controlPath()) : Walk{};
  makeRoom();
  const std::optional<int> fullStartStatus = startedFull ? stage.stopServer() : std::nullopt;
  const long rowsFullStart = CountRows(stage.database(), "object_ids");
  const std::string integrityFullStart = IntegrityCheck(stage.database());

  int ok = 0;
  bool inBounds = true;
  for (const BrowseOutcome& browse : full) {
    if (browse.status == 200) ++ok;
    inBounds = inBounds && browse.answeredInBounds();
  }
  char text[400];
  std::snprintf(text, sizeof text, "while full: %d of %zu Browses 200 (%s), walk %s; after: walk %s, %d of %zu Browses 200, set %d",
                ok, full.size(), inBounds ? "all within bounds" : "NOT all within bounds",
                whileFull.last().describe().c_str(), after.last().describe().c_str(), okAfter, full.size() - 1,
                setAfter.status);
  result.clientSees = text;
  const bool preferencesSound = preferencesFull == preferencesBefore &&
                                preferencesAfter.find("ProcessedMachineIdentifier=") != std::string::npos &&
                                preferencesAfter.find("LocalVideoQuality=49") != std::string::npos;
  result.serverKeeps = std::string(answering ? "answering" : "NOT answering") + "; " + std::to_string(lines.size()) +
                       " ERROR/WARN lines (" + FirstOf(lines) + "), log " + (logResumed ? "resumed" : "NOT resumed") +
                       " once space came back; database " + integrity + ", object ids " +
                       std::to_string(rowsBefore) + " -> " + std::to_string(rows) + "; Preferences.xml " +
                       (preferencesSound ? "whole, later change stored" : "DAMAGED or change lost") +
                       "; started while full: " +
                       (startedFull ? "answers, movies " + std::string(fullStart.reached() ? "listed" : "NOT listed")
                                    : std::string("did NOT start")) +
                       ", object ids " + std::to_string(rows) + " -> " + std::to_string(rowsFullStart) + " (integrity " +
                       integrityFullStart + ")";
  result.pass = answering && inBounds && logResumed && after.reached() &&
                okAfter == static_cast<int>(full.size()) - 1 && setAfter.status == 200 && integrity == "ok" &&
                rows > rowsBefore && preferencesSound && status == 0 && startedFull && fullStart.reached() &&
                fullStartStatus == 0 && rowsFullStart >= rows && integrityFullStart == "ok";
  return result;
}

// The main server rewrites Preferences.xml (reading it, changing its own
// attribute, writing a new file in its place) in a loop while a client keeps
// changing its preference through the server. No reader ever sees a torn
// file; the last change of each survives. Changes lost to the other writer
// in the window between its read and its write are counted and reported.
Result PreferencesRace() {
  Result result{"prefs-race", "", "", false};
  Stage stage("prefs-race");
  stage.startSample();
  if (!stage.startServer()) Fail("the DLNA server did not start:\n" + stage.serverOutput());
  const fs::path file = stage.preferencesFile();

  std::atomic<bool> running{true};
  std::atomic<int> torn{0};
  std::atomic<int> ownLost{0};
  int written = 0;
  // One rewrite of the main server's: its counter, one more than the last.
  // False on a torn read (nothing written).
  int expected = -1;
  const auto rewrite = [&] {
    const std::string text = ReadText(file);
    const std::size_t root = text.find("<Preferences");
    const std::size_t end = text.rfind("/>");
    if (root == std::string::npos || end == std::string::npos || end < root) {
      ++torn;
      return false;
    }
    const std::string current = XmlAttribute(text, root, "FaultBenchCounter");
    if (expected >= 0 && current != std::to_string(expected)) ++ownLost;
    std::string next = text;
    const std::string attribute = " FaultBenchCounter=\"" + std::to_string(written + 1) + "\"";
    if (const std::size_t at = next.find(" FaultBenchCounter=\""); at != std::string::npos) {
      next.replace(at, next.find('"', at + 20) + 1 - at, attribute);
    } else {
      next.insert(root + std::strlen("<Preferences"), attribute);
    }
    const fs::path temporary = file.string() + ".main-server";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << next;
    }
    fs::rename(temporary, file);
    expected = ++written;
    return true;
  };
  std::thread mainServer([&] {
    while (running) {
      if (rewrite()) std::this_thread::sleep_for(2ms);
    }
  });
  int sets = 0;
  int setFailures = 0;
  int lastValue = 0;
  const auto start = Clock::now();
  while (SecondsSince(start) < 15) {
    lastValue = kQualityValues[sets % 4];
    if (Browse(stage.controlPath(), std::string(kQualityFolder) + "_" + std::to_string(lastValue)).status != 200)
      ++setFailures;
    ++sets;
  }
  running = false;
  mainServer.join();
  // The last change of each, made when the other is still: the main server's
  // last rewrite above may have raced the server's last change.
  for (int attempt = 0; attempt < 10 && !rewrite(); ++attempt) {
  }
  const BrowseOutcome lastSet = Browse(stage.controlPath(), std::string(kQualityFolder) + "_" + std::to_string(lastValue));
  const std::string final = ReadText(file);
  const bool ownSurvives = XmlAttribute(final, 0, "FaultBenchCounter") == std::to_string(written);
  const bool clientSurvives =
      XmlAttribute(final, 0, "DlnaClientPreferences").find("LocalVideoQuality=" + std::to_string(lastValue)) !=
      std::string::npos;
  // The server's own view after a restart reads the file afresh.
  const std::optional<int> status = stage.stopServer();
  const bool restarted = stage.startServer();
  const BrowseOutcome folder = restarted ? Browse(stage.controlPath(), kQualityFolder, "BrowseMetadata") : BrowseOutcome{};
  const std::string quality = lastValue == 99 ? "Highest" : lastValue == 74 ? "High" : lastValue == 49 ? "Medium" : "Low";
  const bool seenAfterRestart = folder.didl.find("[" + quality + "]") != std::string::npos;
  if (restarted) stage.stopServer();

  char text[400];
  std::snprintf(text, sizeof text, "%d preference changes, %d failed; last change %s", sets, setFailures,
                lastSet.describe().c_str());
  result.clientSees = text;
  std::snprintf(text, sizeof text,
                "%d main-server rewrites, %d torn reads, %d main-server values lost to a concurrent change; "
                "last values: main server %s, client %s%s",
                written, torn.load(), ownLost.load(), ownSurvives ? "kept" : "LOST", clientSurvives ? "kept" : "LOST",
                seenAfterRestart ? ", shown after a restart" : ", NOT shown after a restart");
  result.serverKeeps = text;
  result.pass = torn == 0 && setFailures == 0 && ownSurvives && clientSurvives && seenAfterRestart && status == 0;
  return result;
}

struct Scenario {
  const char* name;
  std::function<Result()> run;
};

int Run(const std::string& only) {
  const std::vector<Scenario> scenarios = {
      {"main-down", MainServerDownAtStart},      {"slow-main", SlowMainServer},
      {"main-restart", MainServerRestartedMidStream}, {"client-gone", ClientGoneMidStream},
      {"corrupt-db", CorruptDatabaseAtStart},    {"locked-db", LockedDatabaseAtStart},
      {"full-disk", FullDisk},                   {"prefs-race", PreferencesRace},
  };
  std::vector<Result> results;
  for (const Scenario& scenario : scenarios) {
    if (!only.empty() && only != scenario.name) continue;
    std::printf("%s ...\n", scenario.name);
    std::fflush(stdout);
    const auto start = Clock::now();
    try {
      results.push_back(scenario.run());
    } catch (const std::exception& failure) {
      results.push_back({scenario.name, std::string("scenario broke: ") + failure.what(), "", false});
    }
    const Result& row = results.back();
    std::printf("  client sees: %s\n  server keeps: %s\n  %s (%.0f s)\n", row.clientSees.c_str(),
                row.serverKeeps.c_str(), row.pass ? "PASS" : "FAIL", SecondsSince(start));
    std::fflush(stdout);
  }
  if (results.empty()) Fail("no scenario named " + only);
  std::printf("\n| scenario | client sees | server keeps | result |\n|---|---|---|---|\n");
  bool all = true;
  for (const Result& row : results) {
    std::printf("| %s | %s | %s | %s |\n", row.scenario.c_str(), row.clientSees.c_str(), row.serverKeeps.c_str(),
                row.pass ? "PASS" : "FAIL");
    all = all && row.pass;
  }
  return all ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string only;
    if (argc == 3 && std::string(argv[1]) == "--only") {
      only = argv[2];
    } else if (argc != 1) {
      Fail("usage: dlna_fault_bench [--only NAME]");
    }
    RunInPrivateNamespaces(argc, argv);
    return Run(only);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "dlna_fault_bench: %s\n", failure.what());
    return 1;
  }
}

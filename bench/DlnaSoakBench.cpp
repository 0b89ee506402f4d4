// The DLNA server under a steady load for minutes: browsing clients and
// streams at once against the sample main server's library, watching the
// server process for leaks.
//
//   dlna_soak_bench [--minutes N] [--browsers N] [--streams N] [--interval S]
//                   [--sample-data DIR] [--media-seconds S] [--placeholder-media]
//                   [--settle S] [--pause-ms MS] [--logs DIR]
//
// Runs in a private network namespace with a private /dev/shm. The sample
// keeps its data (its generated media: made with ffmpeg at the first start,
// which takes minutes) in DIR, by default under /var/tmp, so later runs reuse
// it; without ffmpeg, or with --placeholder-media, it serves placeholder
// bytes and converted video is left out (conversions of placeholders fail).
//
// Each client connects from an address of its own in 127/8 (browsers
// 127.0.1.x, streams 127.0.2.x), as devices on a network would; the server
// bounds the connections from one address. Browsing clients loop over: a Browse of the whole tree (every container
// below "0" but the preference folders, whose choices change settings), a
// container read in pages of 1 to 3, BrowseMetadata of an object, and a
// Search with a criteria text the server accepts; each answer is checked
// against the first walk (counts, totals, ids). Streams, in a fixed mix of
// direct video, converted video, tracks and photos, read at a steady rate
// with Range (time seek for converted video) for a few seconds or to the
// end, then reconnect.
//
// Every interval it prints the server's resident memory, threads (tasks: of
// them, the HTTP connection tasks) and open descriptors, the sample's running
// conversions (its ffmpeg children: transcode sessions + photo transcodes),
// the requests done and the error answers (non-2xx, SOAP fault, short body,
// bad answer, refused connection, timeout). After the load it prints the
// server's processor time during it (user and system) and its minor page
// faults. At the end it waits for the server to come to rest and prints PASS
// or FAIL for: no error answer, threads and descriptors back to the idle
// figures, conversions stopped, resident memory flat after the first minute
// (the fitted slope), and a clean stop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ChildProgram.h"
#include "bench/support/LoopbackHttp.h"
#include "bench/support/PrivateNamespaces.h"
#include "bench/support/SampleAndServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kServerPort = SampleAndServer::kServerPort;

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// ---------------------------------------------------------------- settings

struct Settings {
  double minutes = 10;
  int browsers = 64;
  int streams = 32;
  int intervalSeconds = 30;
  // The longest wait for the server to come to rest: its HTTP client keeps
  // idle connections to the main server for up to 118 s.
  int settleSeconds = 150;
  double mediaSeconds = 60;
  fs::path sampleData = "/var/tmp/tms-soak-bench-sample";
  bool placeholders = false;
  int pauseMillis = 20;  // a browsing client's pause between requests
  fs::path logs;         // where the programs' logs are copied at the end ("": not kept)
};

Settings ReadSettings(int argc, char** argv) {
  Settings settings;
  const auto number = [&](int& i, double min) {
    if (i + 1 >= argc) Fail(std::string(argv[i]) + " takes a value");
    char* end = nullptr;
    const double value = std::strtod(argv[++i], &end);
    if (*end != '\0' || !(value >= min)) Fail(std::string(argv[i - 1]) + " takes a number from " + std::to_string(min));
    return value;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--minutes") {
      settings.minutes = number(i, 0.1);
    } else if (name == "--browsers") {
      settings.browsers = static_cast<int>(number(i, 0));
      if (settings.browsers > 254) Fail("--browsers takes at most 254");
    } else if (name == "--streams") {
      settings.streams = static_cast<int>(number(i, 0));
      if (settings.streams > 254) Fail("--streams takes at most 254");
    } else if (name == "--interval") {
      settings.intervalSeconds = static_cast<int>(number(i, 1));
    } else if (name == "--settle") {
      settings.settleSeconds = static_cast<int>(number(i, 0));
    } else if (name == "--media-seconds") {
      settings.mediaSeconds = number(i, 1);
    } else if (name == "--pause-ms") {
      settings.pauseMillis = static_cast<int>(number(i, 0));
    } else if (name == "--sample-data" && i + 1 < argc) {
      settings.sampleData = argv[++i];
    } else if (name == "--logs" && i + 1 < argc) {
      settings.logs = argv[++i];
    } else if (name == "--placeholder-media") {
      settings.placeholders = true;
    } else {
      Fail("usage: dlna_soak_bench [--minutes N] [--browsers N] [--streams N] [--interval S] [--settle S] "
           "[--pause-ms MS] [--sample-data DIR] [--media-seconds S] [--placeholder-media] [--logs DIR]");
    }
  }
  return settings;
}

// ---------------------------------------------------------------- counting

enum class Kind { kBrowseTree, kBrowsePage, kMetadata, kSearch, kDirectVideo, kConvertedVideo, kTrack, kPhoto, kCount };
constexpr std::array<const char*, static_cast<std::size_t>(Kind::kCount)> kKindNames{
    "browse-tree", "browse-page", "metadata", "search", "direct-video", "converted-video", "track", "photo"};

enum class Error { kNone, kRefused, kStatus, kFault, kShortBody, kBadAnswer, kTimeout, kCount };
constexpr std::array<const char*, static_cast<std::size_t>(Error::kCount)> kErrorNames{
    "", "refused", "status", "soap-fault", "short-body", "bad-answer", "timeout"};

class Tally {
 public:
  void count(Kind kind, Error error, const std::string& detail = {}) {
    ++requests_[Index(kind)];
    if (error == Error::kNone) return;
    ++errors_[Index(kind)][Index(error)];
    std::lock_guard lock(mutex_);
    // The first three of each kind of request and error.
    std::vector<std::string>& examples = examples_[{Index(kind), Index(error)}];
    if (examples.size() < 3) {
      examples.push_back(std::string(kKindNames[Index(kind)]) + " " + kErrorNames[Index(error)] + ": " + detail);
    }
  }
  long requests(Kind kind) const { return requests_[Index(kind)]; }
  long errors(Kind kind, Error error) const { return errors_[Index(kind)][Index(error)]; }
  long requests(bool streams) const {
    long total = 0;
    for (std::size_t k = 0; k < requests_.size(); ++k)
      if ((k >= Index(Kind::kDirectVideo)) == streams) total += requests_[k];
    return total;
  }
  long errors() const {
    long total = 0;
    for (const auto& row : errors_)
      for (const auto& cell : row) total += cell;
    return total;
  }
  // "status 3, short-body 1" over all kinds; "none" without errors.
  std::string errorsByKind() const {
    std::string text;
    for (std::size_t e = 1; e < kErrorNames.size(); ++e) {
      long total = 0;
      for (const auto& row : errors_) total += row[e];
      if (total > 0) text += (text.empty() ? "" : ", ") + std::string(kErrorNames[e]) + " " + std::to_string(total);
    }
    return text.empty() ? "none" : text;
  }
  std::vector<std::string> examples() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> all;
    for (const auto& [key, examples] : examples_) all.insert(all.end(), examples.begin(), examples.end());
    return all;
  }
  // The delay from a conversion's answer head to its first body byte.
  void firstByte(double seconds) {
    std::lock_guard lock(mutex_);
    firstBytes_.push_back(seconds);
  }
  std::vector<double> firstBytes() const {
    std::lock_guard lock(mutex_);
    return firstBytes_;
  }

 private:
  template <typename T>
  static std::size_t Index(T value) {
    return static_cast<std::size_t>(value);
  }
  std::array<std::atomic<long>, kKindNames.size()> requests_{};
  std::array<std::array<std::atomic<long>, kErrorNames.size()>, kKindNames.size()> errors_{};
  mutable std::mutex mutex_;
  std::map<std::pair<std::size_t, std::size_t>, std::vector<std::string>> examples_;
  std::vector<double> firstBytes_;
};

// ---------------------------------------------------------------- HTTP

// Each simulated client connects from an address of its own in 127/8, as
// devices on a network do (the server bounds the connections from one
// address).
std::string ClientAddress(int group, int index) {
  return "127.0." + std::to_string(group) + "." + std::to_string(index + 1);
}

// A TCP connection from `source` to the server, or -1 when refused.
int ConnectFrom(const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(kServerPort);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on its own connection ("Connection: close"), the answer read
// as it comes: the head first, then the body at the caller's pace.
class HttpRequest {
 public:
  // A server that sends nothing for `patience` shows as a timeout, not a hang.
  HttpRequest(const std::string& source, const std::string& method, const std::string& target,
              const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body = {},
              std::chrono::seconds patience = 30s) {
    fd_ = ConnectFrom(source);
    if (fd_ < 0) return;
    const timeval timeout{static_cast<time_t>(patience.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(kServerPort) +
                          "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    for (std::size_t sent = 0; sent < request.size();) {
      const ssize_t wrote = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
  }
  ~HttpRequest() {
    if (fd_ >= 0) ::close(fd_);
  }
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool timedOut() const { return timedOut_; }

  // Reads the head; false when none came (closed, garbled or timed out).
  bool readHead() {
    while (true) {
      const std::size_t end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        head_ = pending_.substr(0, end);
        pending_.erase(0, end + 4);
        break;
      }
      if (!receive()) return false;
    }
    if (head_.compare(0, 9, "HTTP/1.1 ") != 0) return false;
    status_ = std::atoi(head_.c_str() + 9);
    const std::string length = header("content-length");
    if (!length.empty()) contentLength_ = std::strtoull(length.c_str(), nullptr, 10);
    chunked_ = header("transfer-encoding").find("chunked") != std::string::npos;
    return true;
  }
  int status() const { return status_; }
  const std::string& head() const { return head_; }
  // A header's value ("" when absent), the name given in lower case.
  std::string header(const std::string& name) const {
    std::string lower = head_;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    std::size_t begin = at + name.size() + 3;
    while (begin < head_.size() && head_[begin] == ' ') ++begin;
    return head_.substr(begin, head_.find("\r\n", begin) - begin);
  }
  std::optional<std::uint64_t> contentLength() const { return contentLength_; }

  // Up to `limit` more body bytes (chunked coding removed) appended to `out`
  // when given; the count, 0 once the body has ended.
  std::size_t readBody(std::size_t limit, std::string* out) {
    std::size_t got = 0;
    while (got < limit && !ended_) {
      if (chunked_) {
        if (chunkLeft_ == 0) {
          const std::size_t line = pending_.find("\r\n", chunkSeparator_ ? 2 : 0);
          if (line == std::string::npos) {
            if (!receive()) return got;
            continue;
          }
          const std::size_t from = chunkSeparator_ ? 2 : 0;
          chunkLeft_ = std::strtoull(pending_.substr(from, line - from).c_str(), nullptr, 16);
          pending_.erase(0, line + 2);
          chunkSeparator_ = true;
          if (chunkLeft_ == 0) {
            ended_ = true;
            complete_ = true;
            break;
          }
        }
      } else if (contentLength_ && bodyBytes_ == *contentLength_) {
        ended_ = true;
        complete_ = true;
        break;
      }
      if (pending_.empty() && !receive()) return got;
      std::size_t take = std::min(pending_.size(), limit - got);
      if (chunked_) take = std::min<std::size_t>(take, chunkLeft_);
      if (contentLength_) take = std::min<std::size_t>(take, *contentLength_ - bodyBytes_);
      if (out != nullptr) out->append(pending_, 0, take);
      pending_.erase(0, take);
      got += take;
      bodyBytes_ += take;
      if (chunked_) chunkLeft_ -= take;
    }
    return got;
  }
  std::uint64_t bodyBytes() const { return bodyBytes_; }
  bool ended() const { return ended_; }
  // The body ended as its head said it would (its length or the last chunk);
  // an answer that states neither ends with the connection and counts as
  // complete then.
  bool complete() const { return complete_ || (ended_ && !chunked_ && !contentLength_); }

 private:
  bool receive() {
    char buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) {
      pending_.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) timedOut_ = true;
    ended_ = true;
    return false;
  }

  int fd_ = -1;
  std::string pending_;
  std::string head_;
  int status_ = 0;
  std::optional<std::uint64_t> contentLength_;
  bool chunked_ = false;
  std::uint64_t chunkLeft_ = 0;
  bool chunkSeparator_ = false;  // the CRLF after a chunk's data comes before the next size line
  std::uint64_t bodyBytes_ = 0;
  bool ended_ = false;
  bool complete_ = false;
  bool timedOut_ = false;
};

struct Outcome {
  Error error = Error::kNone;
  std::string detail;
};

// The error of a request that has no usable head, or whose status is not
// `expected`; kNone otherwise.
Outcome CheckHead(HttpRequest& request, const std::string& what, int expected) {
  if (!request.connected()) return {Error::kRefused, what};
  if (!request.readHead()) return {request.timedOut() ? Error::kTimeout : Error::kShortBody, what + ": no answer head"};
  if (request.status() != expected) {
    return {Error::kStatus, what + ": status " + std::to_string(request.status()) + " (" + std::to_string(expected) +
                                " expected)"};
  }
  return {};
}

// ---------------------------------------------------------------- DIDL

std::string Attribute(const std::string& element, const std::string& name) {
  const std::string open = " " + name + "=\"";
  const std::size_t begin = element.find(open);
  if (begin == std::string::npos || begin > element.find('>')) return {};
  const std::size_t end = element.find('"', begin + open.size());
  return XmlUnescape(element.substr(begin + open.size(), end - begin - open.size()));
}

std::string Between(const std::string& text, const std::string& open, const std::string& close,
                    std::size_t from = 0) {
  const std::size_t begin = text.find(open, from);
  if (begin == std::string::npos) return {};
  const std::size_t end = text.find(close, begin + open.size());
  if (end == std::string::npos) return {};
  return text.substr(begin + open.size(), end - begin - open.size());
}

// The elements <tag ...>...</tag> of a DIDL-Lite document, in order.
std::vector<std::string> Elements(const std::string& didl, const std::string& tag) {
  std::vector<std::string> found;
  const std::string open = "<" + tag + " ";
  const std::string close = "</" + tag + ">";
  for (std::size_t at = didl.find(open); at != std::string::npos;) {
    const std::size_t end = didl.find(close, at);
    if (end == std::string::npos) break;
    found.push_back(didl.substr(at, end + close.size() - at));
    at = didl.find(open, end);
  }
  return found;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Resource {
  std::string target;  // "/object/..." (the URL's path and query)
  std::string protocolInfo;
  std::uint64_t size = 0;  // 0: not given
};

std::vector<Resource> Resources(const std::string& item) {
  std::vector<Resource> resources;
  for (std::size_t at = item.find("<res"); at != std::string::npos; at = item.find("<res", at + 1)) {
    const std::size_t open = item.find('>', at);
    const std::size_t close = item.find("</res>", open);
    if (open == std::string::npos || close == std::string::npos) break;
    const std::string element = item.substr(at, open + 1 - at);
    Resource resource;
    const std::string url = XmlUnescape(item.substr(open + 1, close - open - 1));
    const std::size_t scheme = url.find("://");
    const std::size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    resource.target = slash == std::string::npos ? "/" : url.substr(slash);
    resource.protocolInfo = Attribute(element, "protocolInfo");
    resource.size = std::strtoull(Attribute(element, "size").c_str(), nullptr, 10);
    resources.push_back(resource);
  }
  return resources;
}

// ---------------------------------------------------------------- SOAP

struct SoapAnswer {
  Outcome outcome;
  std::string didl;
  long numberReturned = -1;
  long totalMatches = -1;
};

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

class ContentDirectory {
 public:
  ContentDirectory(std::string controlPath, std::string source)
      : controlPath_(std::move(controlPath)), source_(std::move(source)) {}

  SoapAnswer browse(const std::string& id, bool metadata, long start = 0, long count = 0) const {
    return call("Browse", "<ObjectID>" + XmlEscape(id) + "</ObjectID><BrowseFlag>" +
                              (metadata ? "BrowseMetadata" : "BrowseDirectChildren") +
                              "</BrowseFlag><Filter>*</Filter><StartingIndex>" + std::to_string(start) +
                              "</StartingIndex><RequestedCount>" + std::to_string(count) +
                              "</RequestedCount><SortCriteria></SortCriteria>",
                "Browse " + id);
  }
  SoapAnswer search(const std::string& id, const std::string& criteria) const {
    return call("Search", "<ContainerID>" + XmlEscape(id) + "</ContainerID><SearchCriteria>" + XmlEscape(criteria) +
                              "</SearchCriteria><Filter>*</Filter><StartingIndex>0</StartingIndex>"
                              "<RequestedCount>0</RequestedCount><SortCriteria></SortCriteria>",
                "Search " + criteria);
  }

 private:
  SoapAnswer call(const std::string& action, const std::string& arguments, const std::string& what) const {
    const std::string envelope =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action + " xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">" + arguments + "</u:" + action +
        "></s:Body></s:Envelope>";
    HttpRequest request(source_, "POST", controlPath_,
                        {{"Content-Type", "text/xml; charset=\"utf-8\""},
                         {"SOAPACTION", "\"urn:schemas-upnp-org:service:ContentDirectory:1#" + action + "\""}},
                        envelope);
    SoapAnswer answer;
    if (!request.connected()) {
      answer.outcome = {Error::kRefused, what};
      return answer;
    }
    if (!request.readHead()) {
      answer.outcome = {request.timedOut() ? Error::kTimeout : Error::kShortBody, what + ": no answer head"};
      return answer;
    }
    std::string body;
    while (request.readBody(1 << 20, &body) > 0) {
    }
    if (body.find("<s:Fault>") != std::string::npos || body.find(":Fault>") != std::string::npos) {
      answer.outcome = {Error::kFault, what + ": " + Between(body, "<errorCode>", "</errorCode>") + " " +
                                           Between(body, "<errorDescription>", "</errorDescription>")};
      return answer;
    }
    if (request.status() != 200) {
      answer.outcome = {Error::kStatus, what + ": status " + std::to_string(request.status())};
      return answer;
    }
    if (!request.complete() || body.find("</s:Envelope>") == std::string::npos) {
      answer.outcome = {request.timedOut() ? Error::kTimeout : Error::kShortBody,
                        what + ": " + std::to_string(body.size()) + " body bytes"};
      return answer;
    }
    const std::size_t result = body.find("<Result>");
    const std::string returned = Between(body, "<NumberReturned>", "</NumberReturned>");
    const std::string total = Between(body, "<TotalMatches>", "</TotalMatches>");
    if (result == std::string::npos || returned.empty() || total.empty()) {
      answer.outcome = {Error::kBadAnswer, what + ": no Result, NumberReturned or TotalMatches"};
      return answer;
    }
    answer.didl = XmlUnescape(Between(body, "<Result>", "</Result>"));
    answer.numberReturned = std::atol(returned.c_str());
    answer.totalMatches = std::atol(total.c_str());
    const std::size_t objects = Occurrences(answer.didl, "<item ") + Occurrences(answer.didl, "<container ");
    if (static_cast<long>(objects) != answer.numberReturned) {
      answer.outcome = {Error::kBadAnswer, what + ": NumberReturned " + returned + " but " + std::to_string(objects) +
                                               " objects in the Result"};
    }
    return answer;
  }

  std::string controlPath_;
  std::string source_;
};

// ---------------------------------------------------------------- the library

struct Item {
  std::string id;
  std::string upnpClass;
  std::vector<Resource> resources;
};

struct Library {
  std::vector<std::string> containers;         // every container walked, "0" first
  std::map<std::string, long> childCounts;     // by container id
  std::map<std::string, Item> items;           // by id
  std::map<std::string, long> searchTotals;    // by criteria, searched in "0"
  std::size_t walkedObjects = 0;               // containers and items listed over a whole walk
};

// The criteria texts the server accepts (those common renderers send).
const std::vector<std::string> kSearchCriteria{
    "upnp:class derivedfrom \"object.item.videoItem\" and @refID exists false",
    "upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false",
    "upnp:class derivedfrom \"object.item.imageItem\" and @refID exists false",
    "(upnp:class derivedfrom \"object.item.audioItem\")",
    "(upnp:class = \"object.container.album.musicAlbum\")",
    "(upnp:class = \"object.container.person.musicArtist\")",
    "(upnp:class = \"object.item.imageItem.Photo\")",
};

// Walks the tree from "0" but the preference folders (browsing their
// choices changes settings) and objects seen already. Fills `library` when
// given; returns the first error met and the count of objects listed.
Outcome WalkTree(const ContentDirectory& directory, Library* library, std::size_t& listed,
                 const std::atomic<bool>* stop = nullptr, Tally* tally = nullptr) {
  std::vector<std::string> pending{"0"};
  std::set<std::string> seen{"0"};
  listed = 0;
  while (!pending.empty() && !(stop != nullptr && *stop)) {
    const std::string id = pending.back();
    pending.pop_back();
    const SoapAnswer answer = directory.browse(id, false);
    Outcome outcome = answer.outcome;
    if (outcome.error == Error::kNone && answer.numberReturned != answer.totalMatches) {
      outcome = {Error::kBadAnswer, "Browse " + id + ": " + std::to_string(answer.numberReturned) + " of " +
                                        std::to_string(answer.totalMatches) + " returned for a whole container"};
    }
    if (tally != nullptr) tally->count(Kind::kBrowseTree, outcome.error, outcome.detail);
    if (outcome.error != Error::kNone) return outcome;
    listed += static_cast<std::size_t>(answer.numberReturned);
    if (library != nullptr) {
      library->containers.push_back(id);
      library->childCounts[id] = answer.totalMatches;
    }
    for (const std::string& container : Elements(answer.didl, "container")) {
      const std::string childId = Attribute(container, "id");
      if (Between(container, "<dc:title>", "</dc:title>") == "Preferences") continue;
      if (seen.insert(childId).second) pending.push_back(childId);
    }
    if (library != nullptr) {
      for (const std::string& element : Elements(answer.didl, "item")) {
        Item item{Attribute(element, "id"), Between(element, "<upnp:class>", "</upnp:class>"), Resources(element)};
        library->items.emplace(item.id, std::move(item));
      }
    }
  }
  return {};
}

// ---------------------------------------------------------------- the server process

struct ProcessFigures {
  double residentMb = 0;
  int threads = 0;
  int descriptors = 0;
  int connectionTasks = 0;  // threads named "TMS HttpConn"
};

int CountEntries(const fs::path& folder) {
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
  return count;
}

// The process's threads named `name`.
int CountThreadsNamed(pid_t pid, const std::string& name) {
  std::error_code error;
  int count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end; !error && it != end;
       it.increment(error)) {
    std::ifstream comm(it->path() / "comm");
    std::string text;
    if (std::getline(comm, text) && text == name) ++count;
  }
  return count;
}

// The processor time and minor page faults of a process, its ended threads
// included (/proc/<pid>/stat).
struct ProcessorUse {
  double userSeconds = 0;
  double systemSeconds = 0;
  long minorFaults = 0;
};

ProcessorUse MeasureProcessorUse(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The fields after the command name, which is in parentheses and may hold spaces.
  const std::size_t nameEnd = text.rfind(')');
  if (nameEnd == std::string::npos) return {};
  unsigned long minorFaults = 0;
  unsigned long userTicks = 0;
  unsigned long systemTicks = 0;
  if (std::sscanf(text.c_str() + nameEnd + 1, " %*c %*d %*d %*d %*d %*d %*u %lu %*u %*u %*u %lu %lu", &minorFaults,
                  &userTicks, &systemTicks) != 3) {
    return {};
  }
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return {static_cast<double>(userTicks) / ticks, static_cast<double>(systemTicks) / ticks,
          static_cast<long>(minorFaults)};
}

ProcessFigures Measure(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return {ProcessStatusKb(pid, "VmRSS") / 1024.0, CountEntries(proc + "/task"), CountEntries(proc + "/fd"),
          CountThreadsNamed(pid, "TMS HttpConn")};
}

// The inodes of the TCP sockets in /proc/<pid>/net/tcp whose remote port is
// `remotePort`, or whose local port is `localPort`.
std::set<std::string> SocketInodes(pid_t pid, unsigned remotePort, unsigned localPort) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    char local[64] = {};
    char remote[64] = {};
    unsigned long inode = 0;
    if (std::sscanf(line.c_str(), " %*d: %63s %63s %*x %*s %*s %*s %*d %*d %lu", local, remote, &inode) != 3) continue;
    const std::string localText = local;
    const std::string remoteText = remote;
    const unsigned localAt = static_cast<unsigned>(std::strtoul(localText.substr(localText.find(':') + 1).c_str(), nullptr, 16));
    const unsigned remoteAt =
        static_cast<unsigned>(std::strtoul(remoteText.substr(remoteText.find(':') + 1).c_str(), nullptr, 16));
    if (remoteAt == remotePort || (localPort != 0 && localAt == localPort && remoteAt != 0)) {
      inodes.insert(std::to_string(inode));
    }
  }
  return inodes;
}

// The server's open descriptors by kind: "23: 2 to the main server, 0 from
// clients, 6 other sockets, 1 pipe, 6 anon inodes, 8 files".
std::string DescriptorKinds(pid_t pid) {
  const std::set<std::string> upstream = SocketInodes(pid, SampleAndServer::kSamplePort, 0);
  const std::set<std::string> clients = SocketInodes(pid, 0xFFFFFFFF, kServerPort);
  int total = 0;
  std::map<std::string, int> counts;
  std::error_code error;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++total;
    std::error_code linkError;
    const std::string target = fs::read_symlink(it->path(), linkError).string();
    if (target.compare(0, 8, "socket:[") == 0) {
      const std::string inode = target.substr(8, target.size() - 9);
      ++counts[upstream.count(inode) ? "to the main server" : clients.count(inode) ? "from clients" : "other sockets"];
    } else if (target.compare(0, 5, "pipe:") == 0) {
      ++counts["pipes"];
    } else if (target.compare(0, 11, "anon_inode:") == 0) {
      ++counts["anon inodes"];
    } else {
      ++counts["files"];
    }
  }
  std::string text = std::to_string(total) + ":";
  for (const auto& [kind, count] : counts) {
    text += ' ';
    text += std::to_string(count);
    text += ' ';
    text += kind;
    text += ',';
  }
  text.pop_back();
  return text;
}

// The running children of `parent` named "ffmpeg": the sample's conversions,
// transcode sessions (video and music) and photo transcodes apart.
struct Conversions {
  int sessions = 0;
  int photos = 0;
  int total() const { return sessions + photos; }
  std::string text() const { return std::to_string(sessions) + "+" + std::to_string(photos); }
};

Conversions RunningConversions(pid_t parent) {
  Conversions count;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(it->path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || text.find("(ffmpeg)") == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent || state == 'Z') continue;
    std::ifstream commandLine(it->path() / "cmdline");
    const std::string arguments((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
    ++(arguments.find("image2pipe") != std::string::npos ? count.photos : count.sessions);
  }
  return count;
}

// ---------------------------------------------------------------- the clients

struct Shared {
  const std::string& controlPath;
  const Library& library;
  const Settings& settings;
  Tally& tally;
  std::atomic<bool>& stop;
};

// Sleeps up to `duration`, waking early once `stop` is set.
void Rest(std::chrono::milliseconds duration, const std::atomic<bool>& stop) {
  const auto until = Clock::now() + duration;
  while (!stop && Clock::now() < until) std::this_thread::sleep_for(std::min<Clock::duration>(100ms, until - Clock::now()));
}

Outcome BrowsePages(const Shared& shared, const ContentDirectory& directory, std::mt19937& random) {
  const std::vector<std::string>& containers = shared.library.containers;
  const std::string id = containers[random() % containers.size()];
  const long total = shared.library.childCounts.at(id);
  const long page = 1 + static_cast<long>(random() % 3);
  for (long start = 0; start < std::max(total, 1L) && !shared.stop; start += page) {
    const SoapAnswer answer = directory.browse(id, false, start, page);
    Outcome outcome = answer.outcome;
    const long expected = std::max(0L, std::min(page, total - start));
    if (outcome.error == Error::kNone && (answer.totalMatches != total || answer.numberReturned != expected)) {
      outcome = {Error::kBadAnswer, "Browse " + id + " from " + std::to_string(start) + ": " +
                                        std::to_string(answer.numberReturned) + " of " +
                                        std::to_string(answer.totalMatches) + " (" + std::to_string(expected) +
                                        " of " + std::to_string(total) + " expected)"};
    }
    shared.tally.count(Kind::kBrowsePage, outcome.error, outcome.detail);
    if (outcome.error != Error::kNone) return outcome;
  }
  return {};
}

void BrowseMetadata(const Shared& shared, const ContentDirectory& directory, std::mt19937& random) {
  const Library& library = shared.library;
  std::string id;
  const std::size_t pick = random() % (library.containers.size() + library.items.size());
  if (pick < library.containers.size()) {
    id = library.containers[pick];
  } else {
    id = std::next(library.items.begin(), static_cast<long>(pick - library.containers.size()))->first;
  }
  const SoapAnswer answer = directory.browse(id, true);
  Outcome outcome = answer.outcome;
  if (outcome.error == Error::kNone &&
      (answer.numberReturned != 1 || answer.didl.find("id=\"" + XmlEscape(id) + "\"") == std::string::npos)) {
    outcome = {Error::kBadAnswer, "BrowseMetadata " + id + ": not the object asked for"};
  }
  shared.tally.count(Kind::kMetadata, outcome.error, outcome.detail);
}

void Search(const Shared& shared, const ContentDirectory& directory, std::mt19937& random) {
  const std::string& criteria = kSearchCriteria[random() % kSearchCriteria.size()];
  const SoapAnswer answer = directory.search("0", criteria);
  Outcome outcome = answer.outcome;
  const long expected = shared.library.searchTotals.at(criteria);
  if (outcome.error == Error::kNone && (answer.totalMatches != expected || answer.numberReturned != expected)) {
    outcome = {Error::kBadAnswer, "Search " + criteria + ": " + std::to_string(answer.numberReturned) + " of " +
                                      std::to_string(answer.totalMatches) + " (" + std::to_string(expected) +
                                      " expected)"};
  }
  shared.tally.count(Kind::kSearch, outcome.error, outcome.detail);
}

void BrowsingClient(const Shared& shared, int index) {
  std::mt19937 random(static_cast<unsigned>(1000 + index));
  const ContentDirectory directory(shared.controlPath, ClientAddress(1, index));
  while (!shared.stop) {
    const unsigned choice = random() % 20;
    if (choice == 0) {
      std::size_t listed = 0;
      const Outcome outcome = WalkTree(directory, nullptr, listed, &shared.stop, &shared.tally);
      if (outcome.error == Error::kNone && !shared.stop && listed != shared.library.walkedObjects) {
        shared.tally.count(Kind::kBrowseTree, Error::kBadAnswer,
                           "a walk listed " + std::to_string(listed) + " objects, the first " +
                               std::to_string(shared.library.walkedObjects));
      }
    } else if (choice < 8) {
      BrowsePages(shared, directory, random);
    } else if (choice < 14) {
      BrowseMetadata(shared, directory, random);
    } else {
      Search(shared, directory, random);
    }
    Rest(std::chrono::milliseconds(shared.settings.pauseMillis), shared.stop);
  }
}

struct StreamSource {
  Kind kind;
  std::vector<Resource> resources;  // one is picked per connection
  double bytesPerSecond;
  double seconds;  // the media's length, for time seeks
};

// One connection of a stream: a Range (or a time seek for converted video)
// read at the source's rate for a few seconds (a conversion, which takes
// seconds to start, 10 to 30) or to the end.
Outcome StreamOnce(const Shared& shared, const StreamSource& source, const std::string& address,
                   std::mt19937& random) {
  const Resource& resource = source.resources[random() % source.resources.size()];
  std::vector<std::pair<std::string, std::string>> headers;
  int expected = 200;
  std::uint64_t first = 0;
  const bool ranged = (source.kind == Kind::kDirectVideo || source.kind == Kind::kTrack) && resource.size > 0 &&
                      random() % 4 != 0;
  std::optional<std::uint64_t> last;
  if (ranged) {
    first = random() % resource.size;
    if (random() % 2 == 0) last = std::min<std::uint64_t>(resource.size - 1, first + random() % (1 << 20));
    headers.emplace_back("Range", "bytes=" + std::to_string(first) + "-" + (last ? std::to_string(*last) : ""));
    expected = 206;
  } else if (source.kind == Kind::kConvertedVideo && random() % 2 == 0 && source.seconds > 2) {
    const int seek = static_cast<int>(random() % static_cast<unsigned>(source.seconds / 2));
    headers.emplace_back("TimeSeekRange.dlna.org", "npt=" + std::to_string(seek) + "-");
  }
  const std::string what = resource.target + (headers.empty() ? "" : " " + headers[0].second);
  // A conversion's first bytes take seconds (ffmpeg starts, fills its
  // look-ahead); on a busy machine tens of seconds.
  HttpRequest request(address, "GET", resource.target, headers, {},
                      source.kind == Kind::kConvertedVideo ? 60s : 30s);
  Outcome outcome = CheckHead(request, what, expected);
  if (outcome.error != Error::kNone) return outcome;
  if (ranged) {
    const std::uint64_t end = last ? *last : resource.size - 1;
    const std::string range =
        "bytes " + std::to_string(first) + "-" + std::to_string(end) + "/" + std::to_string(resource.size);
    if (request.header("content-range") != range || request.contentLength() != end - first + 1) {
      return {Error::kBadAnswer, what + ": Content-Range \"" + request.header("content-range") + "\" (\"" + range +
                                     "\" expected)"};
    }
  } else if (resource.size > 0 && source.kind != Kind::kConvertedVideo && request.contentLength() != resource.size) {
    return {Error::kBadAnswer, what + ": Content-Length \"" + request.header("content-length") + "\", size " +
                                   std::to_string(resource.size)};
  }
  const auto readFor = source.kind == Kind::kPhoto            ? std::chrono::milliseconds(60'000)
                       : source.kind == Kind::kConvertedVideo ? std::chrono::milliseconds(10'000 + random() % 20'000)
                                                              : std::chrono::milliseconds(2000 + random() % 10'000);
  const auto start = Clock::now();
  if (source.kind == Kind::kConvertedVideo && request.readBody(1, nullptr) == 1) {
    shared.tally.firstByte(std::chrono::duration<double>(Clock::now() - start).count());
  }
  const std::size_t slice = static_cast<std::size_t>(std::max(4096.0, source.bytesPerSecond / 10));
  while (!shared.stop && Clock::now() - start < readFor) {
    if (request.readBody(slice, nullptr) == 0) break;
    const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(request.bodyBytes() / source.bytesPerSecond));
    Rest(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()), shared.stop);
  }
  if (request.ended() && !request.complete()) {
    return {request.timedOut() ? Error::kTimeout : Error::kShortBody,
            what + ": the body ended after " + std::to_string(request.bodyBytes()) + " bytes (" +
                (request.contentLength() ? std::to_string(*request.contentLength()) : "chunked") + " announced)"};
  }
  if (source.kind == Kind::kPhoto && !request.ended() && !shared.stop) {
    return {Error::kTimeout, what + ": the photo did not arrive within 60 s"};
  }
  return {};
}

void StreamingClient(const Shared& shared, const StreamSource& source, int index) {
  std::mt19937 random(static_cast<unsigned>(5000 + index));
  Rest(std::chrono::milliseconds(random() % 3000), shared.stop);  // the streams do not start in step
  while (!shared.stop) {
    const Outcome outcome = StreamOnce(shared, source, ClientAddress(2, index), random);
    shared.tally.count(source.kind, outcome.error, outcome.detail);
    Rest(std::chrono::milliseconds(source.kind == Kind::kPhoto ? 1000 : 200 + random() % 800), shared.stop);
  }
}

// ---------------------------------------------------------------- the run

struct Sample {
  double seconds;
  ProcessFigures figures;
};

// The least-squares slope of resident memory over time, in MB per minute.
double Slope(const std::vector<Sample>& samples) {
  if (samples.size() < 2) return 0;
  double meanX = 0;
  double meanY = 0;
  for (const Sample& sample : samples) {
    meanX += sample.seconds / 60;
    meanY += sample.figures.residentMb;
  }
  meanX /= static_cast<double>(samples.size());
  meanY /= static_cast<double>(samples.size());
  double covariance = 0;
  double variance = 0;
  for (const Sample& sample : samples) {
    covariance += (sample.seconds / 60 - meanX) * (sample.figures.residentMb - meanY);
    variance += (sample.seconds / 60 - meanX) * (sample.seconds / 60 - meanX);
  }
  return variance > 0 ? covariance / variance : 0;
}

// The items whose class begins with `upnpClass`, with the resources that
// `wanted` picks from each (items where it picks none are left out).
std::vector<Resource> Pick(const Library& library, const std::string& upnpClass,
                           bool (*wanted)(const Resource&)) {
  std::vector<Resource> picked;
  for (const auto& [id, item] : library.items) {
    if (item.upnpClass.compare(0, upnpClass.size(), upnpClass) != 0) continue;
    for (const Resource& resource : item.resources)
      if (wanted(resource)) picked.push_back(resource);
  }
  return picked;
}

bool Converted(const Resource& resource) { return resource.protocolInfo.find("DLNA.ORG_CI=1") != std::string::npos; }
bool Original(const Resource& resource) { return !Converted(resource); }
bool Any(const Resource&) { return true; }

// Log lines at ERROR in the server's log files, and the first few.
std::pair<long, std::vector<std::string>> ServerLogErrors(const fs::path& folder) {
  long count = 0;
  std::vector<std::string> first;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".log") continue;
    std::ifstream log(it->path());
    for (std::string line; std::getline(log, line);) {
      if (line.find(" ERROR ") == std::string::npos && line.find("ERROR -") == std::string::npos) continue;
      ++count;
      if (first.size() < 5) first.push_back(line.substr(0, 300));
    }
  }
  return {count, first};
}

void PrintRow(double seconds, const ProcessFigures& figures, const Conversions& conversions, const Tally& tally) {
  std::printf("%6.0f %9.1f %8d %6d %8d %12s %10ld %9ld   %s\n", seconds, figures.residentMb, figures.threads,
              figures.connectionTasks, figures.descriptors, conversions.text().c_str(), tally.requests(false),
              tally.requests(true), tally.errorsByKind().c_str());
  std::fflush(stdout);
}

int Run(const Settings& settings) {
  const bool ffmpegFound = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
  const bool placeholders = settings.placeholders || !ffmpegFound;
  char lengthText[32];
  std::snprintf(lengthText, sizeof lengthText, "%g", settings.mediaSeconds);
  // One folder per kind of library, so a placeholder run leaves the media.
  const fs::path sampleData =
      settings.sampleData / (placeholders ? std::string("placeholders") : "media-" + std::string(lengthText) + "s");
  fs::create_directories(sampleData);
  SampleAndServer programs("tms-soak-bench", {}, sampleData);

  std::printf("library: %s (%s in %s)\n",
              placeholders ? "placeholder bytes; converted video and resized photos are left out" : "real media made with ffmpeg",
              placeholders ? (ffmpegFound ? "--placeholder-media" : "ffmpeg not found")
                           : (std::string(lengthText) + " s clips").c_str(),
              sampleData.c_str());
  std::fflush(stdout);
  std::vector<std::string> sampleArguments{"--max-transcodes", "64"};
  if (placeholders) {
    sampleArguments.push_back("--placeholder-media");
  } else {
    sampleArguments.insert(sampleArguments.end(), {"--media-seconds", lengthText});
  }
  programs.startSample(sampleArguments, 30min);  // making the media takes minutes
  programs.startServer();
  const pid_t server = programs.serverPid();
  const std::string controlPath = programs.contentDirectoryControlPath();
  const ContentDirectory directory(controlPath, ClientAddress(3, 0));

  Library library;
  if (const Outcome walked = WalkTree(directory, &library, library.walkedObjects); walked.error != Error::kNone)
    Fail("the first walk of the tree failed: " + walked.detail);
  for (const std::string& criteria : kSearchCriteria) {
    const SoapAnswer answer = directory.search("0", criteria);
    if (answer.outcome.error != Error::kNone) Fail("the first Search failed: " + answer.outcome.detail);
    library.searchTotals[criteria] = answer.totalMatches;
  }

  const std::vector<StreamSource> kinds{
      {Kind::kDirectVideo, Pick(library, "object.item.videoItem", Original), 1 << 20, settings.mediaSeconds},
      {Kind::kConvertedVideo, placeholders ? std::vector<Resource>{} : Pick(library, "object.item.videoItem", Converted),
       256 << 10, settings.mediaSeconds},
      {Kind::kTrack, Pick(library, "object.item.audioItem", Original), 256 << 10, settings.mediaSeconds},
      {Kind::kPhoto, Pick(library, "object.item.imageItem", placeholders ? Original : Any), 1 << 20, 0}};
  // Of every 8 streams: 3 direct videos, 1 converted, 2 tracks, 2 photos.
  const std::array<int, 8> mix{0, 2, 3, 0, 1, 2, 0, 3};
  std::vector<const StreamSource*> streams;
  for (int i = 0; i < settings.streams; ++i) {
    const StreamSource* source = &kinds[static_cast<std::size_t>(mix[static_cast<std::size_t>(i % 8)])];
    if (source->resources.empty()) source = &kinds[0];  // without conversions: direct video instead
    if (source->resources.empty()) Fail("the library has no video to stream");
    streams.push_back(source);
  }
  std::map<Kind, int> streamCounts;
  for (const StreamSource* source : streams) ++streamCounts[source->kind];
  std::printf("tree: %zu containers, %zu items (%zu objects listed over a walk); %d browsing clients; streams:",
              library.containers.size(), library.items.size(), library.walkedObjects, settings.browsers);
  for (const auto& [kind, count] : streamCounts)
    std::printf(" %d %s", count, kKindNames[static_cast<std::size_t>(kind)]);
  std::printf("\n");

  // The idle figures: after a short stream of each kind, at rest.
  Tally warmUp;
  std::atomic<bool> noStop{false};
  const Shared warmUpShared{controlPath, library, settings, warmUp, noStop};
  std::mt19937 warmUpRandom(1);
  for (const StreamSource& source : kinds) {
    if (source.resources.empty()) continue;
    const Outcome outcome = StreamOnce(warmUpShared, source, ClientAddress(3, 0), warmUpRandom);
    if (outcome.error != Error::kNone) Fail("a first stream failed: " + outcome.detail);
  }
  for (int i = 0; i < 100 && RunningConversions(programs.samplePid()).total() > 0; ++i)
    std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(3s);
  const ProcessFigures idle = Measure(server);
  std::printf("idle: resident %.1f MB, %d threads, %d descriptors (%s)\n\n", idle.residentMb, idle.threads,
              idle.descriptors, DescriptorKinds(server).c_str());
  std::printf("%6s %9s %8s %6s %8s %12s %10s %9s   %s\n", "t(s)", "rss(MB)", "threads", "tasks", "fds",
              "conv+photo", "browses", "streams", "errors");

  Tally tally;
  std::atomic<bool> stop{false};
  const Shared shared{controlPath, library, settings, tally, stop};
  std::vector<std::thread> clients;
  // A failure below (the server gone, say) ends the clients before it is
  // reported: threads still running when it propagates would end the
  // program without a word.
  struct EndClients {
    std::atomic<bool>& stop;
    std::vector<std::thread>& clients;
    ~EndClients() {
      stop = true;
      for (std::thread& client : clients) {
        if (client.joinable()) client.join();
      }
    }
  } endClients{stop, clients};
  const ProcessorUse processorBefore = MeasureProcessorUse(server);
  const auto started = Clock::now();
  for (int i = 0; i < settings.browsers; ++i) clients.emplace_back(BrowsingClient, std::cref(shared), i);
  for (int i = 0; i < settings.streams; ++i)
    clients.emplace_back(StreamingClient, std::cref(shared), std::cref(*streams[static_cast<std::size_t>(i)]), i);

  std::vector<Sample> samples;
  ProcessFigures peak = idle;
  const auto runFor = std::chrono::duration<double>(settings.minutes * 60);
  for (int tick = 1;; ++tick) {
    const auto due = started + std::chrono::seconds(settings.intervalSeconds) * tick;
    const bool last = due - started >= runFor;
    std::this_thread::sleep_until(last ? started + std::chrono::duration_cast<Clock::duration>(runFor) : due);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const ProcessFigures figures = Measure(server);
    if (figures.residentMb < 0) Fail("the DLNA server ended during the run:\n" + programs.serverOutput());
    peak.residentMb = std::max(peak.residentMb, figures.residentMb);
    peak.threads = std::max(peak.threads, figures.threads);
    peak.descriptors = std::max(peak.descriptors, figures.descriptors);
    samples.push_back({seconds, figures});
    PrintRow(seconds, figures, RunningConversions(programs.samplePid()), tally);
    if (last) break;
  }
  const ProcessorUse processorAfter = MeasureProcessorUse(server);
  stop = true;
  for (std::thread& client : clients) client.join();
  const double loadSeconds = std::chrono::duration<double>(Clock::now() - started).count();

  // At rest again: threads and descriptors back to the idle figures, the
  // conversions stopped.
  const auto stopped = Clock::now();
  ProcessFigures rest = Measure(server);
  Conversions conversions = RunningConversions(programs.samplePid());
  while ((rest.threads > idle.threads || rest.descriptors > idle.descriptors || conversions.total() > 0) &&
         Clock::now() - stopped < std::chrono::seconds(settings.settleSeconds)) {
    std::this_thread::sleep_for(1s);
    rest = Measure(server);
    conversions = RunningConversions(programs.samplePid());
  }
  const double settled = std::chrono::duration<double>(Clock::now() - stopped).count();
  std::printf("\nafter the load (%.1f s later): ", settled);
  PrintRow(loadSeconds + settled, rest, conversions, tally);
  std::printf("descriptors after the load: %s\n", DescriptorKinds(server).c_str());

  std::printf("\n%-16s %10s  %s\n", "requests", "done", "errors");
  for (std::size_t k = 0; k < kKindNames.size(); ++k) {
    std::string errors;
    for (std::size_t e = 1; e < kErrorNames.size(); ++e) {
      const long count = tally.errors(static_cast<Kind>(k), static_cast<Error>(e));
      if (count > 0) errors += (errors.empty() ? "" : ", ") + std::string(kErrorNames[e]) + " " + std::to_string(count);
    }
    std::printf("%-16s %10ld  %s\n", kKindNames[k], tally.requests(static_cast<Kind>(k)),
                errors.empty() ? "none" : errors.c_str());
  }
  if (std::vector<double> delays = tally.firstBytes(); !delays.empty()) {
    std::sort(delays.begin(), delays.end());
    std::printf("converted video, head to first body byte: median %.1f s, max %.1f s over %zu connections\n",
                delays[delays.size() / 2], delays.back(), delays.size());
  }
  for (const std::string& example : tally.examples()) std::printf("  %s\n", example.c_str());
  // What the load cost the server: the kernel's share (page faults, memory
  // handed back and taken again, the sockets) beside its own work.
  const double userSeconds = processorAfter.userSeconds - processorBefore.userSeconds;
  const double systemSeconds = processorAfter.systemSeconds - processorBefore.systemSeconds;
  const long requestsDone = tally.requests(false) + tally.requests(true);
  std::printf("server processor time during the load: user %.1f s, system %.1f s (%.0f%% of it), %ld minor page "
              "faults (%.0f a request)\n",
              userSeconds, systemSeconds, 100 * systemSeconds / std::max(userSeconds + systemSeconds, 0.01),
              processorAfter.minorFaults - processorBefore.minorFaults,
              static_cast<double>(processorAfter.minorFaults - processorBefore.minorFaults) /
                  static_cast<double>(std::max(requestsDone, 1L)));
  const auto [logErrors, firstLogErrors] = ServerLogErrors(programs.serverLogFolder());
  std::printf("server log: %ld lines at ERROR\n", logErrors);
  for (const std::string& line : firstLogErrors) std::printf("  %s\n", line.c_str());

  std::vector<Sample> afterFirstMinute;
  for (const Sample& sample : samples)
    if (sample.seconds >= 59) afterFirstMinute.push_back(sample);
  const double slope = Slope(afterFirstMinute);
  const double span = afterFirstMinute.size() < 2
                          ? 0
                          : (afterFirstMinute.back().seconds - afterFirstMinute.front().seconds) / 60;
  // The second half alone tells a level reached early (arenas, caches)
  // from growth that goes on.
  std::vector<Sample> secondHalf;
  for (const Sample& sample : samples)
    if (sample.seconds >= loadSeconds / 2) secondHalf.push_back(sample);
  const std::optional<int> status = programs.stopServer();
  programs.stopSample();
  if (!settings.logs.empty()) {
    // The server's log folder and both programs' output, for a closer look.
    fs::create_directories(settings.logs);
    fs::copy(programs.serverLogFolder(), settings.logs,
             fs::copy_options::overwrite_existing | fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(programs.home()))
      if (entry.path().extension() == ".txt")
        fs::copy(entry.path(), settings.logs, fs::copy_options::overwrite_existing);
    std::printf("logs copied to %s\n", settings.logs.c_str());
  }

  int failed = 0;
  const auto verdict = [&](bool pass, const std::string& text) {
    std::printf("%s  %s\n", pass ? "PASS" : "FAIL", text.c_str());
    if (!pass) ++failed;
  };
  char line[256];
  std::printf("\n");
  verdict(tally.errors() == 0, "no error answer: " + std::to_string(tally.errors()) + " in " +
                                   std::to_string(tally.requests(false) + tally.requests(true)) + " requests (" +
                                   tally.errorsByKind() + ")");
  std::snprintf(line, sizeof line, "threads back to idle: %d idle, %d peak, %d after", idle.threads, peak.threads,
                rest.threads);
  verdict(rest.threads <= idle.threads, line);
  std::snprintf(line, sizeof line, "descriptors back to idle: %d idle, %d peak, %d after", idle.descriptors,
                peak.descriptors, rest.descriptors);
  verdict(rest.descriptors <= idle.descriptors, line);
  verdict(conversions.total() == 0, "conversions stopped: " + conversions.text() + " still running " +
                                std::to_string(static_cast<int>(settled)) + " s after the load");
  // Flat: the fitted growth over the run after the first minute stays under
  // 2 MB. What still rises then follows the connection tasks (the tasks
  // column): every task's thread holds memory of its own (its stack, some
  // 28 KB touched, and the C library's cache of small freed blocks, most of
  // the 110 KB or so it holds in the arenas once it has served Browse
  // answers). Kept-alive connections waiting for their next request hold no
  // task, nor do closed ones waiting for their client to close, and while
  // the processors are taken (the clients share them here) a connection
  // finding every task busy waits for one to come free rather than making
  // one more, so the tasks follow the requests the processors can serve.
  // Tasks that end give their memory back, so the figure after the load
  // falls with them. In the fit a step halfway through counts about 1.4
  // times its height; the second half's slope tells a level reached early
  // from growth that goes on.
  std::snprintf(line, sizeof line,
                "resident memory flat after the first minute: slope %+.3f MB/min over %.1f min (fitted growth "
                "%+.2f MB; limit 2), %.1f MB idle, %.1f MB peak",
                slope, span, slope * span, idle.residentMb, peak.residentMb);
  if (afterFirstMinute.size() >= 3) {
    verdict(slope * span < 2.0, line);
    std::printf("      (second half of the run: slope %+.3f MB/min over %zu samples)\n", Slope(secondHalf),
                secondHalf.size());
  } else {
    std::printf("SKIP  resident memory flat after the first minute: the run is too short for a slope\n");
  }
  verdict(status == 0, "the server stopped with status 0" +
                           (status ? " (status " + std::to_string(*status) + ")" : std::string(" (it did not stop)")));
  std::printf("%s\n", failed == 0 ? "PASS" : "FAIL");
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Settings settings = ReadSettings(argc, argv);
    RunInPrivateNamespaces(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    return Run(settings);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "dlna_soak_bench: %s\n", failure.what());
    return 1;
  }
}

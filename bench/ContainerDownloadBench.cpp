// Container download cost: a 10,000-child library listing fetched from the
// loopback fake main server through TarnClient::getContainer (download,
// parse, one object per child), against the same document fetched with bare
// libcurl and parsed with bare libxml2. Prints the median time of each side
// and their ratio (getContainer / bare), and the client's memory: its peak
// above the baseline (the process warmed up on a small listing) and what it
// still holds once the listing is released (the container dropped, the
// cached document expired).
//
// The fake server runs in a child process forked before anything else, so
// its copies of the listing and its threads are not in the measured heap.
// The client's rounds run first, each on its own, then the bare side's (whose
// peak is measured the same way, from its own baseline).
//
// Every round asks for a new path, so each round's document (its text: the
// listing is large) enters the 30-second document cache. Before each round, outside the timed part, the
// cache's clock is moved past that age and a sweep period of lookups lets the
// cache drop what earlier rounds left, as it would after 30 seconds: a round
// then measures one download, as the bare side does, rather than one download
// plus the growth of a heap that still holds every earlier round's document.
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ForkedFakeServer.h"
#include "bench/support/MovieListing.h"
#include "foundation/system/MemoryAllocator.h"
#include "foundation/threads/ProcessStop.h"
#include "foundation/xml/Xml.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TimedCache.h"
#include "support/FakeMainServer.h"

namespace {

constexpr int kChildren = 10000;
constexpr int kWarmUpChildren = 20;
constexpr int kRounds = 7;

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A line of /proc/self/status in kB: "VmRSS" (resident now) or "VmHWM"
// (resident at most since the start or the last ResetPeak).
long StatusKilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Makes VmHWM start again from the resident memory of now.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double Megabytes(long kilobytes) { return kilobytes / 1024.0; }

// Seconds for one getContainer of `path`; the path is new, so the document
// cache does not answer. The container is released before it returns.
double TimeClient(TarnClient& client, const std::string& path, int children) {
  const auto start = Clock::now();
  const auto [container, status] = client.getContainer(path);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!container || container->items().size() != static_cast<std::size_t>(children)) {
    std::fprintf(stderr, "getContainer failed: status %ld\n", static_cast<long>(status));
  }
  return seconds;
}

// Drops every document the cache holds: lookups under a clock an hour ahead
// complete a sweep period, whose sweep finds every entry stale.
void ExpireCachedDocuments() {
  const int64_t later = TimedCacheNow() + 3600;
  DocumentCache().setClockForTesting([later] { return later; });
  for (int i = 0; i < DocumentCache().sweepPeriod(); ++i) DocumentCache().lookup("");
  DocumentCache().setClockForTesting(TimedCacheNow);
}

// The caller of getContainer wakes as soon as its container is ready; the
// completion thread frees the download's coroutine frames (and their hold on
// the document) just after. Waited for outside the measured parts, so that
// the cache's sweep is what frees the document.
void LetCompletionsFinish() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }

// Bytes the allocator hands out now (small blocks and mapped ones).
std::size_t AllocatedBytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// Seconds for the same document with bare libcurl and libxml2: fetch, parse,
// visit every child element of the root.
double TimeBare(const std::string& url, int children) {
  const auto start = Clock::now();
  std::string body;
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  const CURLcode code = curl_easy_perform(handle);
  curl_easy_cleanup(handle);
  xmlDocPtr document = xmlReadMemory(body.data(), static_cast<int>(body.size()), url.c_str(), nullptr, XML_PARSE_NONET);
  int found = 0;
  if (document != nullptr) {
    for (xmlNodePtr node = xmlDocGetRootElement(document)->children; node != nullptr; node = node->next) {
      if (node->type == XML_ELEMENT_NODE) ++found;
    }
    xmlFreeDoc(document);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (code != CURLE_OK || found != children) std::fprintf(stderr, "bare fetch failed: %d\n", code);
  return seconds;
}

std::string Path(int round) { return "/library/sections/1/all/" + std::to_string(round); }

// In the server's child process: the warm-up listing at round 0 and the large
// one at every other round; announces the large one's size.
long ServeListings(FakeMainServer& fake) {
  fake.serveXml(Path(0), MovieListing(kWarmUpChildren));
  const std::string listing = MovieListing(kChildren);
  for (int round = 1; round <= kRounds; ++round) fake.serveXml(Path(round), listing);
  return static_cast<long>(listing.size());
}

}  // namespace

int main() {
  const ForkedFakeServer server(ServeListings);
  if (!server.started()) {
    std::fprintf(stderr, "the fake server did not start\n");
    return 1;
  }
  const std::string& baseUrl = server.baseUrl();
  const long listingBytes = server.announced();
  const auto url = [&baseUrl](const std::string& path) { return baseUrl.substr(0, baseUrl.size() - 1) + path; };

  // As the server program starts: both sides run under its allocator tuning.
  TuneMemoryAllocator();
  curl_global_init(CURL_GLOBAL_DEFAULT);

  ServerConnection connection;  // no machine identifier: a remote server, no token
  connection.url = baseUrl;
  const auto client = TarnClient::Create(connection, nullptr, 60);

  // Warm-up on a small listing: threads, connections, allocator, caches.
  TimeClient(*client, Path(0), kWarmUpChildren);
  ExpireCachedDocuments();
  const long clientBaseline = StatusKilobytes("VmRSS");
  ResetPeak();
  std::vector<double> clientTimes;
  for (int round = 1; round <= kRounds; ++round) {
    LetCompletionsFinish();
    ExpireCachedDocuments();
    clientTimes.push_back(TimeClient(*client, Path(round), kChildren));
  }
  // The last round's document goes with the cache's sweep, as after 30 s.
  LetCompletionsFinish();
  const auto releaseStart = Clock::now();
  ExpireCachedDocuments();
  const double releaseSeconds = std::chrono::duration<double>(Clock::now() - releaseStart).count();
  const long clientPeak = StatusKilobytes("VmHWM");
  const long clientAfter = StatusKilobytes("VmRSS");

  TimeBare(url(Path(0)), kWarmUpChildren);
  const long bareBaseline = StatusKilobytes("VmRSS");
  ResetPeak();
  std::vector<double> bareTimes;
  for (int round = 1; round <= kRounds; ++round) bareTimes.push_back(TimeBare(url(Path(round)), kChildren));
  const long barePeak = StatusKilobytes("VmHWM");

  // What the peak is made of: the parsed document alone, as getContainer
  // builds it (the rest is the objects made from it).
  std::size_t treeBytes = 0;
  {
    std::string body;
    CURL* handle = curl_easy_init();
    const std::string listingUrl = url(Path(1));
    curl_easy_setopt(handle, CURLOPT_URL, listingUrl.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    const std::size_t before = AllocatedBytes();
    const XmlDocument document(body, XmlDocument::ReadOnly{});
    treeBytes = AllocatedBytes() - before;
  }

  const double clientSeconds = Median(clientTimes);
  const double bareSeconds = Median(bareTimes);
  const double listingMb = listingBytes / 1048576.0;
  std::printf("listing: %d children, %ld bytes, median of %d rounds\n", kChildren, listingBytes, kRounds);
  std::printf("TarnClient::getContainer: %.1f ms\n", clientSeconds * 1e3);
  std::printf("bare libcurl + libxml2:   %.1f ms\n", bareSeconds * 1e3);
  std::printf("ratio: %.2fx (target: within 1.5x)\n", clientSeconds / bareSeconds);
  std::printf("client baseline resident: %.1f MB\n", Megabytes(clientBaseline));
  std::printf("client peak above baseline: %.1f MB (%.1fx the listing)\n", Megabytes(clientPeak - clientBaseline),
              Megabytes(clientPeak - clientBaseline) / listingMb);
  std::printf("client resident after release, above baseline: %.1f MB (target: within 20 MB)\n",
              Megabytes(clientAfter - clientBaseline));
  std::printf("release of the cached document (sweep, free, return to the system): %.1f ms\n",
              releaseSeconds * 1e3);
  std::printf("of which the parsed document: %.1f MB (%.1fx the listing); the rest: the objects made from it\n",
              treeBytes / 1048576.0, treeBytes / 1048576.0 / listingMb);
  std::printf("bare peak above its baseline: %.1f MB (%.1fx the listing)\n", Megabytes(barePeak - bareBaseline),
              Megabytes(barePeak - bareBaseline) / listingMb);

  StopProcessThreads();
  curl_global_cleanup();
  return 0;
}

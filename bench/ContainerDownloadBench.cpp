// Container download cost: a 10,000-child library listing fetched from the
// loopback fake main server through TarnClient::getContainer (download,
// parse, one object per child), against the same document fetched with bare
// libcurl and parsed with bare libxml2, in the same run. Prints the median
// time of each side, their ratio (getContainer / bare) and the peak resident
// memory.
//
// Every round asks for a new path, so each round's parsed document enters the
// 30-second document cache. Before each round, outside the timed part, the
// cache's clock is moved past that age and a sweep period of lookups lets the
// cache drop what earlier rounds left, as it would after 30 seconds: a round
// then measures one download, as the bare side does, rather than one download
// plus the growth of a heap that still holds every earlier round's document.
#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/FakeMainServer.h"
#include "MemoryAllocator.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TimedCache.h"

namespace {

constexpr int kChildren = 10000;
constexpr int kRounds = 7;

using Clock = std::chrono::steady_clock;

// A movie listing as a library section answers it: every child with one
// media version, one part and three streams, and a few tags.
std::string Listing() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaContainer size=\"" + std::to_string(kChildren) +
      "\" allowSync=\"1\" identifier=\"com.tarnapp.plugins.library\" librarySectionID=\"1\" "
      "librarySectionTitle=\"Movies\" title1=\"Movies\" title2=\"All Movies\" viewGroup=\"movie\">\n";
  for (int i = 0; i < kChildren; ++i) {
    const std::string id = std::to_string(1000 + i);
    xml += "<Video ratingKey=\"" + id + "\" key=\"/library/metadata/" + id + "\" guid=\"tarn://movie/" + id +
           "\" type=\"movie\" title=\"Movie number " + id + "\" contentRating=\"PG-13\" summary=\"A story about " +
           id + " things.\" rating=\"7.1\" year=\"2019\" thumb=\"/library/metadata/" + id +
           "/thumb/1700000001\" duration=\"6543210\" addedAt=\"1690000101\" updatedAt=\"1700000001\">"
           "<Media id=\"" + id + "\" duration=\"6543210\" bitrate=\"8120\" width=\"1920\" height=\"1080\" "
           "audioChannels=\"6\" audioCodec=\"ac3\" videoCodec=\"h264\" videoResolution=\"1080\" container=\"mkv\">"
           "<Part id=\"" + id + "\" key=\"/library/parts/" + id + "/file.mkv\" duration=\"6543210\" "
           "file=\"/srv/media/movies/" + id + ".mkv\" size=\"6641234567\" container=\"mkv\">"
           "<Stream id=\"1\" streamType=\"1\" codec=\"h264\" index=\"0\" height=\"1080\" width=\"1920\" selected=\"1\"/>"
           "<Stream id=\"2\" streamType=\"2\" codec=\"ac3\" index=\"1\" channels=\"6\" selected=\"1\"/>"
           "<Stream id=\"3\" streamType=\"3\" codec=\"srt\" format=\"srt\" key=\"/library/streams/3\"/>"
           "</Part></Media><Genre tag=\"Drama\"/><Director tag=\"Ada Lindqvist\"/><Role tag=\"Ola Berg\"/></Video>\n";
  }
  return xml + "</MediaContainer>\n";
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long PeakRssKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Seconds for one getContainer of `path`; the path is new, so the document
// cache does not answer.
double TimeClient(TarnClient& client, const std::string& path) {
  const auto start = Clock::now();
  const auto [container, status] = client.getContainer(path);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!container || container->items().size() != kChildren) {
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

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// Seconds for the same document with bare libcurl and libxml2: fetch, parse,
// visit every child element of the root.
double TimeBare(const std::string& url) {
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
  int children = 0;
  if (document != nullptr) {
    for (xmlNodePtr node = xmlDocGetRootElement(document)->children; node != nullptr; node = node->next) {
      if (node->type == XML_ELEMENT_NODE) ++children;
    }
    xmlFreeDoc(document);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (code != CURLE_OK || children != kChildren) std::fprintf(stderr, "bare fetch failed: %d\n", code);
  return seconds;
}

}  // namespace

int main() {
  // As the server program starts: both sides run under its allocator tuning.
  TuneMemoryAllocator();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  FakeMainServer fake;
  const std::string listing = Listing();
  for (int round = 0; round <= kRounds; ++round) fake.serveXml("/library/sections/1/all/" + std::to_string(round), listing);

  ServerConnection server;  // no machine identifier: a remote server, no token
  server.url = fake.baseUrl();
  const auto client = TarnClient::Create(server, nullptr, 60);

  // Warm-up: threads, connections and allocator.
  TimeClient(*client, "/library/sections/1/all/0");
  TimeBare(fake.url("/library/sections/1/all/0"));

  std::vector<double> clientTimes;
  std::vector<double> bareTimes;
  for (int round = 1; round <= kRounds; ++round) {
    const std::string path = "/library/sections/1/all/" + std::to_string(round);
    ExpireCachedDocuments();
    clientTimes.push_back(TimeClient(*client, path));
    bareTimes.push_back(TimeBare(fake.url(path)));
  }
  const double clientSeconds = Median(clientTimes);
  const double bareSeconds = Median(bareTimes);
  std::printf("listing: %d children, %zu bytes, median of %d rounds\n", kChildren, listing.size(), kRounds);
  std::printf("TarnClient::getContainer: %.1f ms\n", clientSeconds * 1e3);
  std::printf("bare libcurl + libxml2:   %.1f ms\n", bareSeconds * 1e3);
  std::printf("ratio: %.2fx (target: within 1.5x)\n", clientSeconds / bareSeconds);
  std::printf("peak RSS: %ld KB\n", PeakRssKilobytes());
  curl_global_cleanup();
  return 0;
}

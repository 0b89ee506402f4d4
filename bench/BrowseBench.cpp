// Browse cost through the media-server device's SOAP endpoint: the device
// answers on a kit HTTP server on an ephemeral loopback port, a libcurl
// client posts ContentDirectory Browse actions to its control URL, and the
// containers come from the loopback fake main server (a movie listing of
// 1,000 or 10,000 children, each with one media version, part and three
// streams, decided for the shipped Generic profile).
//
// Per container size, median of several rounds, each round on paths of its
// own (so the 30-second document cache never answers):
//   main server: a plain GET of the listing (the main server's own answer
//     time, transfer included);
//   fetch+parse: TarnClient::getContainer of the same document (download,
//     parse, one object per child): the floor any Browse pays;
//   Browse: BrowseDirectChildren of the whole container (RequestedCount 0);
//   own time: Browse minus the main server's answer time;
//   ratio: Browse / fetch+parse.
// Warm, with the main server's documents cached as they are for a client
// that browses a folder again or pages through it, median of as many rounds:
// a whole Browse and one 100-item page from the middle (index 450 of 1,000,
// 5,000 of 10,000), its own time all of it.
// Then memory: the resident size of the process idle after one 1,000-child
// Browse (measured first, on the warmed-up process, printed with the rest);
// the peak resident memory of one 10,000-child Browse above the warmed-up
// process (the client keeps no copy of the answer) against the size of its
// DIDL-Lite text, cold and warm; what stays resident once the cached
// documents have aged out (the 30-second cache aged by its test clock, or
// with BROWSE_BENCH_AGE=wait waited for, idle), dropped and their memory
// given back by the server's idle memory check as it runs every 5 s; and 16
// clients at once paging a 1,000-child container in 100-item pages for a few
// seconds (the listing is cached after the first page, as it is for a client
// paging through a folder): requests per second
// and the peak resident memory meanwhile. Each memory figure comes with what
// the document cache holds then (the documents parsed, by its own count).
//
// The server's conditions: its preferences store with the defaults (DEBUG
// logging on), the log file open, its allocator settings and idle memory
// check.
// BROWSE_BENCH_LOG=info turns DEBUG logging off, as the preference does;
// BROWSE_BENCH_LOGS=<file> copies the run's log to that file at the end.
// BROWSE_BENCH_ONLY=memory (or timing, warm, paging) runs that part alone,
// e.g. under a heap profiler; BROWSE_BENCH_ONLY=browse1000 makes, after the
// warm-up and printing nothing, for an instruction profiler: two Browses of
// the whole 1,000-child container, the first recording every child's rows,
// the second (another path, as the timed rounds after the first) refreshing
// them; then one 100-item page of the second from the cached listing, as
// paging does. BROWSE_BENCH_ONLY=pages1000: a whole Browse and a page, then
// ten more pages, only these counted under callgrind --instr-atstart=no.
// BROWSE_BENCH_ONLY=whole1000: likewise, two whole Browses of the 1,000-child
// container, then ten more whole Browses, only these counted.
// BROWSE_BENCH_ROUNDS=N makes it N pages or Browses instead of ten (for a
// sampling profiler, say).
//
// The fake main server runs in a child process forked before anything else,
// so its copies of the listings and its threads are not in the measured heap.
#include <curl/curl.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BROWSE_BENCH_START_COUNTING CALLGRIND_START_INSTRUMENTATION
#define BROWSE_BENCH_STOP_COUNTING CALLGRIND_STOP_INSTRUMENTATION
#else
#define BROWSE_BENCH_START_COUNTING
#define BROWSE_BENCH_STOP_COUNTING
#endif
#include <boost/filesystem/operations.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/MovieListing.h"
#include "client_profiles/ClientProfile.h"
#include "client_profiles/ClientProfileReader.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/TarnMediaConnect.h"
#include "dlna_server/TarnMediaConnectDelegate.h"
#include "foundation/files/AppPaths.h"
#include "foundation/logging/Log.h"
#include "foundation/system/IdleMemoryReturn.h"
#include "foundation/system/MemoryAllocator.h"
#include "foundation/threads/ProcessStop.h"
#include "kit/NPT_HttpServer.h"
#include "media_decisions/CodecManager.h"
#include "preferences/LinuxPreferences.h"
#include "server_client/ServerConnection.h"
#include "server_client/StreamMetadata.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TimedCache.h"
#include "support/FakeMainServer.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSmallChildren = 1000;
constexpr int kLargeChildren = 10000;
constexpr int kWarmUpChildren = 20;
constexpr int kRounds = 7;
constexpr int kClients = 16;
constexpr int kPageSize = 100;
constexpr std::chrono::seconds kClientsRun{4};
constexpr const char* kBenchLocalIdentifier = "1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d";
constexpr const char* kBenchServerIdentifier = "be4c4be4c4be4c4be4c4be4c4be4c4be4c4be4c";
constexpr const char* kContentDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";

// The path of a listing: per size and round (round 0 is the warm-up).
std::string ListingPath(int children, int round) {
  return "/library/sections/" + std::to_string(children) + "/" + std::to_string(round);
}

// Where the full metadata of a listing's children is read: one path whatever
// the round, as the children are the same.
std::string MetadataPath(int children) {
  std::string path = "/library/metadata/";
  for (int i = 0; i < children; ++i) path += (i == 0 ? "" : ",") + std::to_string(1000 + i);
  return path;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long StatusKilobytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double Megabytes(long kilobytes) { return kilobytes / 1024.0; }

// What the document cache holds, by its own count.
double CachedMegabytes() { return DocumentCache().heldBytes() / 1048576.0; }

// Removes the stale documents, as the next sweep period of lookups does.
void SweepCachedDocuments() {
  for (int i = 0; i < DocumentCache().sweepPeriod(); ++i) DocumentCache().lookup("");
}

// Waits until the idle memory check has dropped every cached document and
// run once more after that, so that what the drop freed has gone back too:
// the drop may fall on a check after work, which keeps it until the next.
// Returns the seconds waited; at most `limit` for the cache to empty.
double AwaitIdleDrop(std::chrono::seconds limit) {
  const auto start = Clock::now();
  while (DocumentCache().size() != 0 && Clock::now() - start < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (DocumentCache().size() != 0) std::fprintf(stderr, "the idle memory check dropped no cached documents\n");
  std::this_thread::sleep_for(IdleMemoryReturn::Options{}.checkInterval + std::chrono::seconds(1));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Drops every document the cache holds (as 30 seconds later).
void ExpireCachedDocuments() {
  const int64_t later = TimedCacheNow() + 3600;
  DocumentCache().setClockForTesting([later] { return later; });
  SweepCachedDocuments();
  DocumentCache().setClockForTesting(TimedCacheNow);
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

std::size_t Discard(char*, std::size_t size, std::size_t count, void* bytes) {
  *static_cast<std::size_t*>(bytes) += size * count;
  return size * count;
}

std::string Between(std::string_view text, std::string_view open, std::string_view close) {
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find(close, start + open.size());
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(start + open.size(), end - start - open.size()));
}

// The text of an escaped XML element's content.
std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '&') {
      out += text[at++];
      continue;
    }
    const std::size_t end = text.find(';', at);
    const std::string entity = text.substr(at, end - at + 1);
    out += entity == "&lt;" ? "<" : entity == "&gt;" ? ">" : entity == "&quot;" ? "\"" : entity == "&amp;" ? "&" : "'";
    at = end + 1;
  }
  return out;
}

// One connection to the device's control URL, kept alive between Browses.
class SoapClient {
 public:
  explicit SoapClient(uint16_t port)
      : url_("http://127.0.0.1:" + std::to_string(port) + "/ContentDirectory/control.xml"), handle_(curl_easy_init()) {
    headers_ = curl_slist_append(headers_, "Content-Type: text/xml; charset=\"utf-8\"");
    headers_ = curl_slist_append(headers_, (std::string("SOAPACTION: \"") + kContentDirectory + "#Browse\"").c_str());
    headers_ = curl_slist_append(headers_, "User-Agent: bench-renderer/1.0");
    curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  }
  ~SoapClient() {
    curl_easy_cleanup(handle_);
    curl_slist_free_all(headers_);
  }
  SoapClient(const SoapClient&) = delete;
  SoapClient& operator=(const SoapClient&) = delete;

  // Browses the children of `id`; the answer body (kept only when `keep`,
  // in the client's receive buffer: valid until its next Browse), its size
  // and its status.
  struct Answer {
    long status = 0;
    std::string_view body;
    std::size_t bytes = 0;
  };
  Answer browse(const std::string& id, int start, int count, bool keep) {
    const std::string body =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse xmlns:u=\"" +
        std::string(kContentDirectory) + "\"><ObjectID>" + id +
        "</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>" +
        std::to_string(start) + "</StartingIndex><RequestedCount>" + std::to_string(count) +
        "</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
    Answer answer;
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    received_.clear();
    if (keep) {
      curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, Collect);
      curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &received_);
    } else {
      curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, Discard);
      curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &answer.bytes);
    }
    if (curl_easy_perform(handle_) == CURLE_OK) curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &answer.status);
    if (keep) {
      answer.body = received_;
      answer.bytes = received_.size();
    }
    return answer;
  }

  // Gives back the receive buffer (its memory would count in what follows).
  void dropReceived() { std::string().swap(received_); }

 private:
  const std::string url_;
  CURL* const handle_;
  curl_slist* headers_ = nullptr;
  // Kept from one Browse to the next, as a player keeps its receive buffer.
  // A body grown afresh for every answer cost this process about as much as
  // the server's own work on a whole 1,000-child Browse: past the
  // allocator's map threshold (the server's setting, in this process too)
  // every growth of a 1.5 MB text is mapped afresh and faulted in page by
  // page, hundreds of faults an answer.
  std::string received_;
};

// Seconds for a plain GET of `url`, the body read and dropped.
double TimeMainServer(const std::string& url) {
  std::size_t bytes = 0;
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &bytes);
  const auto start = Clock::now();
  const CURLcode code = curl_easy_perform(handle);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  curl_easy_cleanup(handle);
  if (code != CURLE_OK || bytes == 0) std::fprintf(stderr, "main-server fetch failed: %d\n", code);
  return seconds;
}

// Seconds for the project's own client to fetch and parse what a Browse of
// the listing at `path` reads: the listing and its children's metadata.
double TimeFetchAndParse(TarnClient& client, const std::string& path, int children) {
  const auto start = Clock::now();
  const auto [container, status] = client.getContainer(path);
  const bool metadata = container && GetStreamMetadata(container);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!container || !metadata || container->items().size() != static_cast<std::size_t>(children)) {
    std::fprintf(stderr, "getContainer failed: status %ld\n", static_cast<long>(status));
  }
  return seconds;
}

// Seconds for a Browse of every child of `id`; checks the count.
double TimeBrowse(SoapClient& client, const std::string& id, int children) {
  const auto start = Clock::now();
  const SoapClient::Answer answer = client.browse(id, 0, 0, true);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string returned = Between(answer.body, "<NumberReturned>", "</NumberReturned>");
  if (answer.status != 200 || returned != std::to_string(children)) {
    std::fprintf(stderr, "Browse failed: status %ld, %s returned\n%.*s\n", answer.status, returned.c_str(),
                 static_cast<int>(std::min<std::size_t>(answer.body.size(), 400)), answer.body.data());
  }
  return seconds;
}

// Seconds for a Browse of `count` children of `id` from `start`; checks the
// count.
double TimePage(SoapClient& client, const std::string& id, int start, int count) {
  const auto begin = Clock::now();
  const SoapClient::Answer answer = client.browse(id, start, count, true);
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  const std::string returned = Between(answer.body, "<NumberReturned>", "</NumberReturned>");
  if (answer.status != 200 || returned != std::to_string(count)) {
    std::fprintf(stderr, "page Browse failed: status %ld, %s returned\n", answer.status, returned.c_str());
  }
  return seconds;
}

[[noreturn]] void ServeListings(int ready, int done) {
  FakeMainServer fake;
  for (const int children : {kWarmUpChildren, kSmallChildren, kLargeChildren}) {
    const std::string listing = MovieListing(children);
    const int rounds = children == kWarmUpChildren ? 0 : kRounds + 1;
    for (int round = 0; round <= rounds; ++round) fake.serveXml(ListingPath(children, round), listing);
    fake.serveXml(MetadataPath(children), listing);
  }
  const std::string announcement = fake.baseUrl() + "\n";
  if (write(ready, announcement.data(), announcement.size()) != static_cast<ssize_t>(announcement.size())) _exit(1);
  char byte;
  while (read(done, &byte, 1) > 0) {
  }
  _exit(0);
}

std::shared_ptr<const ClientProfile> LoadGenericProfile() {
  ClientProfileFile file{std::string(TMS_RESOURCES_SOURCE_DIR) + "/Profiles/Generic.xml", {}};
  if (!ClientProfileReader::read(file) || file.profiles.size() != 1) return nullptr;
  return file.profiles.front();
}

struct SizeFigures {
  double mainServer = 0;
  double fetchAndParse = 0;
  double browse = 0;
};

}  // namespace

int main() {
  int ready[2];
  int done[2];
  if (pipe(ready) != 0 || pipe(done) != 0) return 1;
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    close(ready[0]);
    close(done[1]);
    ServeListings(ready[1], done[0]);
  }
  close(ready[1]);
  close(done[0]);
  std::string baseUrl;
  char byte;
  while (read(ready[0], &byte, 1) == 1 && byte != '\n') baseUrl += byte;
  close(ready[0]);
  if (baseUrl.empty()) {
    std::fprintf(stderr, "the fake main server did not start\n");
    return 1;
  }
  const auto url = [&baseUrl](const std::string& path) { return baseUrl.substr(0, baseUrl.size() - 1) + path; };

  TuneMemoryAllocator();
  StartIdleMemoryReturn(DropAgedDocuments);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int result = 0;
  {
    TempEnvironment environment;
    const char* level = std::getenv("BROWSE_BENCH_LOG");
    if (level != nullptr && std::string(level) == "info") {
      environment.set("TARN_MEDIA_SERVER_DEFAULT_PREFERENCES", "logDebug=false");
    }
    std::ofstream(GetApplicationDataDirectory(true) + "/Preferences.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Preferences ProcessedMachineIdentifier=\""
        << kBenchLocalIdentifier << "\"/>\n";
    LinuxPreferences::Get();
    InitializeLogging("Browse Bench");
    std::ofstream(GetApplicationDataDirectory(true) + "/.LocalAdminToken", std::ios::binary) << "bench-admin-token";
    // A server finds its codec module folder as earlier runs left it,
    // unchanged for a long while; this one is made now. A folder that changed
    // in the last seconds is looked at by every decision.
    boost::filesystem::last_write_time(CodecManager::GetSingleton().versionFolder, std::time(nullptr) - 86400);

    ClientProfileStore store;
    store["Generic"] = LoadGenericProfile();
    if (!store["Generic"]) {
      std::fprintf(stderr, "the Generic profile could not be read\n");
      return 1;
    }
    auto device = std::make_shared<TarnMediaConnect>(
        "Browse Bench", "0be4c4be-89ab-cdef-0123-456789abcdef", 0, [&](std::vector<PLT_DeviceIcon>& icons) {
          return std::make_shared<TarnMediaConnectDelegate>(icons, std::move(store),
                                                            std::make_unique<ObjectIdManagerDatabaseLoader>());
        });
    NPT_HttpServerOptions options;
    options.address = NPT_IpAddress::Loopback;
    NPT_HttpServer http(options, device);
    if (http.Start() != NPT_SUCCESS) {
      std::fprintf(stderr, "the device's HTTP server did not start\n");
      return 1;
    }
    const ServerConnection mainServer = ServerRecord(kBenchServerIdentifier, baseUrl, "");
    ObjectIdManagerDatabaseLoader& database = device->GetTarnDelegate()->database();
    // An object id for each Browse path, as the converter records folders.
    const auto row = [&](int children, int round) {
      const std::string id = "bench-" + std::to_string(children) + "-" + std::to_string(round);
      ObjectIdRow folder;
      folder.parentObjectId = "0";
      folder.tarnPath = ListingPath(children, round);
      folder.server = mainServer;
      if (!database.insertObjectID(id, folder)) std::fprintf(stderr, "could not record %s\n", id.c_str());
      return id;
    };
    const auto tarn = TarnClient::Create(mainServer, nullptr, 60);
    SoapClient soap(http.GetPort());

    // Warm-up: threads, connections, allocator, database, decisions.
    TimeMainServer(url(ListingPath(kWarmUpChildren, 0)));
    TimeBrowse(soap, row(kWarmUpChildren, 0), kWarmUpChildren);
    ExpireCachedDocuments();
    TimeFetchAndParse(*tarn, ListingPath(kWarmUpChildren, 0), kWarmUpChildren);
    ExpireCachedDocuments();

    const char* only = std::getenv("BROWSE_BENCH_ONLY");
    const auto runs = [only](const char* part) { return only == nullptr || std::string(only) == part; };

    // Idle after one 1,000-child Browse, its documents still cached: taken on
    // the warmed-up process, before the larger Browses grow its heap.
    long idleKilobytes = 0;
    double idleCachedMb = 0;
    if (runs("memory")) {
      TimeBrowse(soap, row(kSmallChildren, 0), kSmallChildren);
      soap.dropReceived();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      idleKilobytes = StatusKilobytes("VmRSS");
      idleCachedMb = CachedMegabytes();
      ExpireCachedDocuments();
    }
    if (runs("timing")) {
      std::printf("Browse of a whole container through the SOAP endpoint, median of %d rounds; log at %s\n", kRounds,
                  Log::IsEnabled(LogLevel::Debug) ? "DEBUG" : "INFO");
      std::printf("(main server: its answers to the listing and to its children's metadata; fetch+parse: both read\n"
                  "and parsed by the project's main-server client; own time: Browse minus main server)\n");
      std::printf("%8s %12s %12s %10s %10s %8s\n", "children", "main server", "fetch+parse", "Browse", "own time",
                  "ratio");
      for (const int children : {kSmallChildren, kLargeChildren}) {
        std::vector<double> mainTimes;
        std::vector<double> parseTimes;
        std::vector<double> browseTimes;
        std::vector<double> ownTimes;
        for (int round = 1; round <= kRounds; ++round) {
          const std::string id = row(children, round);
          const double main =
              TimeMainServer(url(ListingPath(children, round))) + TimeMainServer(url(MetadataPath(children)));
          const double browse = TimeBrowse(soap, id, children);
          ExpireCachedDocuments();
          const double parse = TimeFetchAndParse(*tarn, ListingPath(children, round), children);
          ExpireCachedDocuments();
          mainTimes.push_back(main);
          parseTimes.push_back(parse);
          browseTimes.push_back(browse);
          ownTimes.push_back(browse - main);
        }
        const double browse = Median(browseTimes);
        const double parse = Median(parseTimes);
        std::printf("%8d %9.2f ms %9.2f ms %7.2f ms %7.2f ms %7.2fx\n", children, Median(mainTimes) * 1e3, parse * 1e3,
                    browse * 1e3, Median(ownTimes) * 1e3, browse / parse);
      }
      std::printf("targets: own time for %d children at most 8 ms; Browse within 1.5x fetch+parse\n", kSmallChildren);
      soap.dropReceived();
    }

    // Warm: the documents cached by a first Browse, then whole Browses and
    // pages of the same folder.
    if (runs("warm")) {
      std::printf("\nWarm Browse (the main server's documents cached): own time, median of %d rounds\n", kRounds);
      std::printf("%8s %10s %20s\n", "children", "whole", "100-item page at");
      for (const auto& [children, pageStart] : {std::pair{kSmallChildren, 450}, std::pair{kLargeChildren, 5000}}) {
        const std::string id = row(children, kRounds + 1);
        ExpireCachedDocuments();
        TimeBrowse(soap, id, children);
        std::vector<double> wholeTimes;
        std::vector<double> pageTimes;
        for (int round = 0; round < kRounds; ++round) {
          wholeTimes.push_back(TimeBrowse(soap, id, children));
          pageTimes.push_back(TimePage(soap, id, pageStart, kPageSize));
        }
        std::printf("%8d %7.2f ms %10d: %6.2f ms\n", children, Median(wholeTimes) * 1e3, pageStart,
                    Median(pageTimes) * 1e3);
      }
      ExpireCachedDocuments();
      soap.dropReceived();
      std::printf("targets: %d children, whole and page, at most a third of the same machine's before; %d children "
                  "whole under 500 ms, page under 400 ms\n",
                  kSmallChildren, kLargeChildren);
    }

    // Whole Browses of the smaller container, for an instruction profile.
    if (only != nullptr && std::string(only) == "browse1000") {
      TimeBrowse(soap, row(kSmallChildren, kRounds), kSmallChildren);
      ExpireCachedDocuments();
      const std::string id = row(kSmallChildren, kRounds + 1);
      TimeBrowse(soap, id, kSmallChildren);
      soap.browse(id, kSmallChildren / 2, kPageSize, false);
    }
    // BROWSE_BENCH_ROUNDS=N profiles N pages or Browses instead of ten (a
    // sampling profiler wants more of them).
    const char* roundsText = std::getenv("BROWSE_BENCH_ROUNDS");
    const int profiledRounds = roundsText != nullptr ? std::max(1, std::atoi(roundsText)) : 10;
    // Ten warm 100-item pages of the 1,000-child container, alone counted
    // under callgrind (run with --instr-atstart=no).
    if (only != nullptr && std::string(only) == "pages1000") {
      const std::string id = row(kSmallChildren, kRounds + 1);
      TimeBrowse(soap, id, kSmallChildren);
      soap.browse(id, kSmallChildren / 2, kPageSize, false);
      BROWSE_BENCH_START_COUNTING;
      for (int page = 0; page < profiledRounds; ++page) soap.browse(id, kSmallChildren / 2, kPageSize, false);
      BROWSE_BENCH_STOP_COUNTING;
    }
    // Ten warm whole Browses of the 1,000-child container, every child shown
    // and written, alone counted likewise.
    if (only != nullptr && std::string(only) == "whole1000") {
      const std::string id = row(kSmallChildren, kRounds + 1);
      TimeBrowse(soap, id, kSmallChildren);
      TimeBrowse(soap, id, kSmallChildren);
      BROWSE_BENCH_START_COUNTING;
      for (int round = 0; round < profiledRounds; ++round) soap.browse(id, 0, 0, false);
      BROWSE_BENCH_STOP_COUNTING;
    }

    // Peak memory of one 10,000-child Browse, the client keeping no copy.
    if (runs("memory")) {
      std::printf("\nidle after a %d-child Browse: resident %.1f MB (target: at most 30 MB), the document cache "
                  "holding %.1f MB\n",
                  kSmallChildren, Megabytes(idleKilobytes), idleCachedMb);
      const std::string id = row(kLargeChildren, kRounds + 1);
      ExpireCachedDocuments();
      const long baseline = StatusKilobytes("VmRSS");
      ResetPeak();
      const SoapClient::Answer answer = soap.browse(id, 0, 0, false);
      const long peak = StatusKilobytes("VmHWM");
      ExpireCachedDocuments();
      double didlMb = 0;
      {
        const SoapClient::Answer kept = soap.browse(id, 0, 0, true);
        didlMb = Unescape(Between(kept.body, "<Result>", "</Result>")).size() / 1048576.0;
        soap.dropReceived();
      }
      const double peakMb = (peak - baseline) / 1024.0;
      std::printf("\n%d-child Browse: DIDL-Lite %.1f MB (SOAP body %.1f MB); peak resident above the warmed-up "
                  "process %.1f MB = %.1fx the DIDL-Lite (target: at most 10x)\n",
                  kLargeChildren, didlMb, answer.bytes / 1048576.0, peakMb, peakMb / didlMb);
      if (answer.status != 200) std::fprintf(stderr, "the memory Browse failed: %ld\n", answer.status);

      // Warm: the documents the last Browse cached count in its memory.
      ResetPeak();
      const SoapClient::Answer warm = soap.browse(id, 0, 0, false);
      const double warmPeakMb = (StatusKilobytes("VmHWM") - baseline) / 1024.0;
      std::printf("warm: peak resident above the warmed-up process %.1f MB = %.1fx the DIDL-Lite (target: at most "
                  "4x), of which the document cache holds %.1f MB\n",
                  warmPeakMb, warmPeakMb / didlMb, CachedMegabytes());
      if (warm.status != 200) std::fprintf(stderr, "the warm memory Browse failed: %ld\n", warm.status);

      // Once its documents have aged out, with no request after them.
      const char* age = std::getenv("BROWSE_BENCH_AGE");
      const bool wait = age != nullptr && std::string(age) == "wait";
      const int64_t later = TimedCacheNow() + 3600;
      if (!wait) DocumentCache().setClockForTesting([later] { return later; });
      const double waited = AwaitIdleDrop(std::chrono::seconds(wait ? 60 : 15));
      DocumentCache().setClockForTesting(TimedCacheNow);
      const long aged = StatusKilobytes("VmRSS");
      // Against the idle figure above: the process just before the Browse
      // may still hold what earlier parts freed and no idle check returned.
      std::printf("its cached documents aged out (%s), %.0f s idle: resident %.1f MB, %.1f MB above the idle process "
                  "(target: within 10 MB; %.1f MB above the process before the Browse), the document cache holding "
                  "%.1f MB\n",
                  wait ? "waited for" : "by the test clock", waited, Megabytes(aged), Megabytes(aged - idleKilobytes),
                  Megabytes(aged - baseline), CachedMegabytes());
    }

    // 16 clients paging a 1,000-child container.
    if (runs("paging")) {
      const std::string id = row(kSmallChildren, kRounds + 1);
      ExpireCachedDocuments();
      const long before = StatusKilobytes("VmRSS");
      ResetPeak();
      // The first page of a folder fetches its listing; the pages after it
      // are what a client paging through the folder waits for.
      SoapClient(http.GetPort()).browse(id, 0, kPageSize, true);
      std::atomic<long> requests{0};
      std::atomic<long> failures{0};
      std::vector<std::thread> clients;
      const auto end = Clock::now() + kClientsRun;
      const auto started = Clock::now();
      for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
          SoapClient client(http.GetPort());
          for (int page = c; Clock::now() < end; ++page) {
            const SoapClient::Answer answer =
                client.browse(id, (page % (kSmallChildren / kPageSize)) * kPageSize, kPageSize, true);
            if (answer.status != 200 ||
                Between(answer.body, "<NumberReturned>", "</NumberReturned>") != std::to_string(kPageSize)) {
              ++failures;
            }
            ++requests;
          }
        });
      }
      for (std::thread& client : clients) client.join();
      const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
      std::printf("\n%d clients paging a %d-child container by %d: %.0f requests/s (%ld in %.1f s, %ld failed; "
                  "target: at least 1,000/s)\n",
                  kClients, kSmallChildren, kPageSize, requests.load() / seconds, requests.load(), seconds,
                  failures.load());
      const long peak = StatusKilobytes("VmHWM");
      std::printf("peak resident meanwhile %.1f MB (target: at most 80 MB), %.1f MB above the process before, the "
                  "document cache holding %.1f MB\n",
                  Megabytes(peak), Megabytes(peak - before), CachedMegabytes());
      if (failures.load() != 0) result = 1;
    }
    http.Stop();
    if (const char* copy = std::getenv("BROWSE_BENCH_LOGS")) {
      Log::Flush();
      boost::filesystem::copy_file(GetLogDirectory() + "/Browse Bench.log", copy,
                                   boost::filesystem::copy_options::overwrite_existing);
    }
  }
  StopProcessThreads();
  curl_global_cleanup();
  close(done[1]);
  waitpid(child, nullptr, 0);
  return result;
}

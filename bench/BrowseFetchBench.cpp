// The two main-server reads of a Browse of a whole container, apart: the
// listing (TarnClient::getContainer) and its children's full metadata
// (GetStreamMetadata), each of a 1,000-child movie listing served by the
// loopback fake main server, as browse_bench serves it. Per read, medians of
// several rounds (the document cache emptied before each): time, the calling
// thread's processor time, page faults of the calling thread and of the whole
// process (the download's own thread included), allocations made on the
// calling thread and in the whole process, and the largest block asked for.
// The line "its tree" is the parse of the same text alone, made and freed,
// as either read makes it (packed): the rest of a read is the download and
// the objects; "xml tree" is the same parse into a libxml2 tree. The time
// column includes the fake main server's answer.
//
// Allocations are counted by the program's own malloc family, which passes
// every call on to the C library's.
//
// BROWSE_FETCH_BENCH_CHILDREN=<n> changes the size of the listing;
// BROWSE_FETCH_BENCH_ONLY=listing|metadata runs that read alone (with the
// other's figures left out), e.g. under a profiler;
// BROWSE_FETCH_BENCH_ROUNDS=<n> changes the number of rounds.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ForkedFakeServer.h"
#include "bench/support/MovieListing.h"
#include "foundation/system/MemoryAllocator.h"
#include "foundation/threads/ProcessStop.h"
#include "foundation/xml/PackedXmlDocument.h"
#include "foundation/xml/Xml.h"
#include "server_client/ServerConnection.h"
#include "server_client/StreamMetadata.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TimedCache.h"
#include "support/FakeMainServer.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<std::uint64_t> gProcessAllocations{0};
thread_local std::uint64_t tThreadAllocations = 0;
std::atomic<std::size_t> gLargestBlock{0};

void CountAllocation(std::size_t size) {
  gProcessAllocations.fetch_add(1, std::memory_order_relaxed);
  ++tThreadAllocations;
  std::size_t largest = gLargestBlock.load(std::memory_order_relaxed);
  while (size > largest && !gLargestBlock.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
  }
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  CountAllocation(size);
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  CountAllocation(count * size);
  return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  CountAllocation(size);
  return __libc_realloc(block, size);
}
void free(void* block) { __libc_free(block); }
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultChildren = 1000;
constexpr int kDefaultRounds = 9;

int EnvironmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text == nullptr ? fallback : std::atoi(text);
}

std::string ListingPath(int round) { return "/library/sections/1/all/" + std::to_string(round); }

std::string MetadataPath(int children) {
  std::string path = "/library/metadata/";
  for (int i = 0; i < children; ++i) {
    if (i > 0) path += ',';
    path += std::to_string(1000 + i);
  }
  return path;
}

void ExpireCachedDocuments() {
  const int64_t later = TimedCacheNow() + 3600;
  DocumentCache().setClockForTesting([later] { return later; });
  for (int i = 0; i < DocumentCache().sweepPeriod(); ++i) DocumentCache().lookup("");
  DocumentCache().setClockForTesting(TimedCacheNow);
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

long Faults(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// What one read cost.
struct Cost {
  double wall = 0;
  double thread = 0;
  double threadFaults = 0;
  double processFaults = 0;
  double threadAllocations = 0;
  double processAllocations = 0;
};

class Meter {
 public:
  Meter()
      : start_(Clock::now()),
        thread_(ThreadSeconds()),
        threadFaults_(Faults(RUSAGE_THREAD)),
        processFaults_(Faults(RUSAGE_SELF)),
        threadAllocations_(tThreadAllocations),
        processAllocations_(gProcessAllocations.load()) {}
  Cost stop() const {
    Cost cost;
    cost.wall = std::chrono::duration<double>(Clock::now() - start_).count();
    cost.thread = ThreadSeconds() - thread_;
    cost.threadFaults = static_cast<double>(Faults(RUSAGE_THREAD) - threadFaults_);
    cost.processFaults = static_cast<double>(Faults(RUSAGE_SELF) - processFaults_);
    cost.threadAllocations = static_cast<double>(tThreadAllocations - threadAllocations_);
    cost.processAllocations = static_cast<double>(gProcessAllocations.load() - processAllocations_);
    return cost;
  }

 private:
  Clock::time_point start_;
  double thread_;
  long threadFaults_;
  long processFaults_;
  std::uint64_t threadAllocations_;
  std::uint64_t processAllocations_;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Print(const char* name, const std::vector<Cost>& costs) {
  const auto median = [&costs](double Cost::*field) {
    std::vector<double> values;
    for (const Cost& cost : costs) values.push_back(cost.*field);
    return Median(values);
  };
  std::printf("%-9s %8.2f ms %8.2f ms %9.0f %9.0f %10.0f %10.0f\n", name, median(&Cost::wall) * 1e3,
              median(&Cost::thread) * 1e3, median(&Cost::threadFaults), median(&Cost::processFaults),
              median(&Cost::threadAllocations), median(&Cost::processAllocations));
}

// In the server's child process: the listing at every round and as the
// metadata answer; announces its size.
long ServeListings(FakeMainServer& fake, int children, int rounds) {
  const std::string listing = MovieListing(children);
  for (int round = 0; round <= rounds; ++round) fake.serveXml(ListingPath(round), listing);
  fake.serveXml(MetadataPath(children), listing);
  return static_cast<long>(listing.size());
}

}  // namespace

int main() {
  const int children = EnvironmentNumber("BROWSE_FETCH_BENCH_CHILDREN", kDefaultChildren);
  const int rounds = EnvironmentNumber("BROWSE_FETCH_BENCH_ROUNDS", kDefaultRounds);
  const char* only = std::getenv("BROWSE_FETCH_BENCH_ONLY");
  const bool listingOnly = only != nullptr && std::strcmp(only, "listing") == 0;
  const bool metadataOnly = only != nullptr && std::strcmp(only, "metadata") == 0;

  const ForkedFakeServer server(
      [children, rounds](FakeMainServer& fake) { return ServeListings(fake, children, rounds); });
  if (!server.started()) {
    std::fprintf(stderr, "the fake server did not start\n");
    return 1;
  }
  const std::string& baseUrl = server.baseUrl();
  const long listingBytes = server.announced();

  TuneMemoryAllocator();
  int result = 0;
  {
    ServerConnection connection;
    connection.url = baseUrl;
    const auto client = TarnClient::Create(connection, nullptr, 60);

    std::vector<Cost> listingCosts;
    std::vector<Cost> metadataCosts;
    std::vector<Cost> treeCosts;
    std::vector<Cost> libraryTreeCosts;
    const std::string listingText = MovieListing(children);
    for (int round = 0; round <= rounds; ++round) {
      ExpireCachedDocuments();
      const Meter listingMeter;
      std::shared_ptr<TarnContainer> container = client->getContainer(ListingPath(round)).first;
      const Cost listingCost = listingMeter.stop();
      if (!container || container->items().size() != static_cast<std::size_t>(children)) {
        std::fprintf(stderr, "the listing read failed\n");
        result = 1;
        break;
      }
      // Round 0 warms up threads, connections and the allocator.
      if (round > 0 && !metadataOnly) listingCosts.push_back(listingCost);
      if (listingOnly) continue;
      const Meter metadataMeter;
      const bool metadata = GetStreamMetadata(container);
      const Cost metadataCost = metadataMeter.stop();
      if (!metadata || container->items().size() != static_cast<std::size_t>(children)) {
        std::fprintf(stderr, "the metadata read failed\n");
        result = 1;
        break;
      }
      container.reset();
      if (round > 0) metadataCosts.push_back(metadataCost);
      // The parse alone, as either read makes its tree (freed here too), and
      // as a libxml2 tree for comparison.
      const Meter treeMeter;
      {
        const PackedXmlDocument tree(listingText);
        if (!tree.isPacked()) std::fprintf(stderr, "the listing was not held packed\n");
      }
      if (round > 0) treeCosts.push_back(treeMeter.stop());
      const Meter libraryTreeMeter;
      {
        const XmlDocument tree(listingText, XmlDocument::ReadOnly{});
      }
      if (round > 0) libraryTreeCosts.push_back(libraryTreeMeter.stop());
    }
    std::printf("%d children, %ld bytes of listing, median of %d rounds; largest block asked for: %zu bytes\n",
                children, listingBytes, rounds, gLargestBlock.load());
    std::printf("%-9s %11s %11s %9s %9s %10s %10s\n", "read", "time", "thread cpu", "faults", "faults", "allocs",
                "allocs");
    std::printf("%-9s %11s %11s %9s %9s %10s %10s\n", "", "", "", "(thread)", "(process)", "(thread)", "(process)");
    if (!listingCosts.empty()) Print("listing", listingCosts);
    if (!metadataCosts.empty()) Print("metadata", metadataCosts);
    if (!treeCosts.empty()) Print("its tree", treeCosts);
    if (!libraryTreeCosts.empty()) Print("xml tree", libraryTreeCosts);
  }
  StopProcessThreads();
  return result;
}

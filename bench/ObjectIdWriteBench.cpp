// Recording the object ids and short keys of one Browse answer
// (WritePendingRecords) into a fresh object-id database, per answer size:
//   moved:     the folder's children again under another parent id (a new
//              folder path over the same items: every row is replaced);
//   new:       children never recorded before (every row is inserted);
//   unchanged: the same answer again within the rewrite window (rows are
//              only checked).
// Each figure is the median of several rounds, in milliseconds of wall time
// on the calling thread. OBJECT_ID_BENCH_SIZES=1000,10000 picks the sizes;
// OBJECT_ID_BENCH_ROUNDS the rounds (5); OBJECT_ID_BENCH_ONLY=moved (new,
// unchanged) times that case alone, e.g. under a profiler (the others still
// run untimed where a later case needs them).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/ObjectIds.h"
#include "dlna_server/TarnToDlnaConverter.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

using PendingRecords = TarnToDlnaConverter::PendingRecords;

// The records of an answer of `children` movies under `parentId`, with ids
// from `firstChild` on; each has one album-art short key, as the converter
// makes them.
PendingRecords MakeAnswer(const ServerConnection& server, const std::string& parentId, int firstChild,
                          int children) {
  PendingRecords pending;
  const std::size_t serverIndex = pending.serverIndex(server);
  const std::size_t none = pending.serverIndex({});
  for (int child = firstChild; child < firstChild + children; ++child) {
    const std::string key = "/library/metadata/" + std::to_string(child);
    pending.objectIds.push_back({MakeObjectId(server, key, 0, 1), parentId, key, "", 0, serverIndex, none});
    const std::string art = server.url + key + "/thumb/1700000000?X-Tarn-Token=" + server.accessToken;
    pending.shortKeys.push_back({key, art, ShortHash(art), serverIndex});
  }
  return pending;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace

int main() {
  std::vector<int> sizes{1000, 10000};
  if (const char* text = std::getenv("OBJECT_ID_BENCH_SIZES")) {
    sizes.clear();
    for (std::string list = text; !list.empty();) {
      const std::size_t comma = list.find(',');
      sizes.push_back(std::stoi(list.substr(0, comma)));
      list = comma == std::string::npos ? "" : list.substr(comma + 1);
    }
  }
  const int rounds = std::getenv("OBJECT_ID_BENCH_ROUNDS") ? std::atoi(std::getenv("OBJECT_ID_BENCH_ROUNDS")) : 5;
  TempEnvironment environment;
  TestSettings::Install({{"logDebug", "0"}});
  ObjectIdManagerDatabaseLoader database;
  const ServerConnection server =
      ServerRecord("5f3a0c1e9b7d4a2e8c6f1b3d5e7a9c0b2d4f6e8a", "http://127.0.0.1:32400", "bench-token-0123456789");

  std::printf("%8s %10s %10s %10s %12s\n", "children", "moved", "new", "unchanged", "faults/row");
  int nextChild = 0;
  for (const int children : sizes) {
    std::vector<double> moved, fresh, unchanged;
    long faults = 0;
    const int base = nextChild;
    nextChild += children;
    // The first answer records the children (and warms the cache).
    PendingRecords first = MakeAnswer(server, "warm-" + std::to_string(children), base, children);
    WritePendingRecords(database, first);
    for (int round = 0; round < rounds; ++round) {
      const std::string parent = "folder-" + std::to_string(children) + "-" + std::to_string(round);
      const char* only = std::getenv("OBJECT_ID_BENCH_ONLY");
      const auto time = [&](PendingRecords pending, std::vector<double>& into) {
        if (only != nullptr && (&into == &moved ? "moved" : &into == &fresh ? "new" : "unchanged") != std::string(only)) {
          if (&into != &fresh) WritePendingRecords(database, pending);
          into.push_back(0);
          return 0L;
        }
        const long before = MinorFaults();
        const auto started = std::chrono::steady_clock::now();
        WritePendingRecords(database, pending);
        into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        return MinorFaults() - before;
      };
      faults += time(MakeAnswer(server, parent, base, children), moved);
      time(MakeAnswer(server, parent, base, children), unchanged);
      time(MakeAnswer(server, parent, nextChild, children), fresh);
      nextChild += children;
    }
    std::printf("%8d %7.2f ms %7.2f ms %7.2f ms %12.2f\n", children, Median(moved), Median(fresh), Median(unchanged),
                static_cast<double>(faults) / rounds / children);
  }
  return 0;
}

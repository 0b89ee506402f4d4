// The media decision engine over a Browse-sized listing: every item of a
// 1,000-item listing (movies, some with several media versions, episodes,
// tracks and photos) decided the way the DLNA server decides it, for the
// shipped Generic profile and for a profile with many limitations, on one
// thread and from 8 threads at once (each thread with its own copy of the
// listing, made on that thread, and its own media settings, as separate
// requests have; the client profile is one object for all of them, as in the
// server, and each thread decides through a share of it of its own, as a
// Browse answer does). The 8 threads are kept from one timing to the next,
// as the server keeps its request threads, and share the timing's work as
// request threads share requests: each takes the next 100-item page (a
// Browse window) until all are decided, so a thread that finishes early
// takes more instead of waiting for the slowest.
//
// Runs in the server's conditions: the preferences store started (every
// preference reads its registered default), the log written to a file at
// the default level (DEBUG, logDebug being on by default) and the server's
// allocator settings (MemoryAllocator.h). Options:
//   --log=info     logDebug off (the environment default override), so the
//                  log runs at INFO
//   --rounds=N     rounds (default 5); each round times both profiles, one
//                  after the other, on one thread and then on 8
//   --passes=N     passes over the listing per timing (default 3)
//   --single       one thread only (for instruction counts under callgrind)
//   --threaded     the 8-thread timings only (to profile them alone)
//   --threads=N    N threads instead of 8 (to compare with fewer cores)
//   --fixed-split  each thread decides exactly its own passes, no sharing
//                  (the timing then ends with the slowest thread)
//   --own-profiles each thread decides with its own copy of the profile too
//                  (to see what sharing its targets and data costs)
//   --shared-settings
//                  every thread decides with the one settings object of the
//                  first thread (to see what sharing it costs)
//   --listings-on-main
//                  this thread makes every thread's listing and settings,
//                  one after the other (to compare with each thread making
//                  its own in its allocator arena)
//   --malloc-info  the allocator's state at the end (malloc_info, stderr)
//   --profile=generic|limited
//                  only Generic.xml or only the many-limitations profile
//                  (to count one profile's instructions alone)
//   --per-core     the one-thread timings only, each round on every core in
//                  turn (the thread bound to it), with each core's figure
//                  and the median over the cores
// A virtual machine's cores need not run at one speed: the same one-thread
// timing can take half as long again on one core as on another, and which
// cores are slow changes from minute to minute with the host's other work.
// So each one-thread timing names the core it ran on, and --per-core shows
// the spread.
// Prints microseconds per item for each round and the medians, the 8-thread
// speed-up, the time the log writer needed afterwards to write what the
// round logged, and the process's peak resident memory. Each timing also
// gives the processor time the deciding threads spent per item ("cpu") and
// the log writer's ("writer"): unlike the wall time, the first grows only
// with what the threads stall on (shared cache lines, memory), not with
// waiting or other programs taking the cores; the share of the timing the
// deciding threads were off the processor ("off": waiting for the log or a
// lock, or other threads taking their cores); and when the first and the last
// thread ran out of work ("done").
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <boost/filesystem/operations.hpp>

#include "bench/support/TemporaryFolder.h"
#include "client_profiles/ClientProfileReader.h"
#include "foundation/logging/Log.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/system/MemoryAllocator.h"
#include "foundation/threads/ProcessStop.h"
#include "foundation/xml/Xml.h"
#include "media_decisions/BorrowedHandle.h"
#include "media_decisions/CodecManager.h"
#include "media_decisions/MediaDecision.h"
#include "preferences/LinuxPreferences.h"
#include "server_client/ItemType.h"
#include "server_client/TarnItem.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kItems = 1000;
// The 8-thread timings hand out work in pages of this many items.
constexpr int kPageItems = 100;
constexpr int kPagesPerListing = kItems / kPageItems;

// One video element with its media versions.
void AppendVideo(std::ostringstream& out, int n, const char* type, bool hevc, bool twoVersions) {
  const char* element = "Video";
  out << "<" << element << " ratingKey=\"" << n << "\" key=\"/library/metadata/" << n << "\" type=\"" << type
      << "\" title=\"Title " << n << "\" grandparentTitle=\"Show\" duration=\"5400000\">";
  const auto media = [&](int id, bool useHevc) {
    const char* container = useHevc ? "mkv" : (n % 3 == 0 ? "mkv" : "mp4");
    out << "<Media id=\"" << id << "\" container=\"" << container << "\" videoCodec=\"" << (useHevc ? "hevc" : "h264")
        << "\" audioCodec=\"" << (useHevc ? "dca" : "aac") << "\" width=\"" << (useHevc ? 3840 : 1920)
        << "\" height=\"" << (useHevc ? 2160 : 1080) << "\" bitrate=\"" << (useHevc ? 24000 : 6000) << "\">"
        << "<Part id=\"" << id << "1\" key=\"/library/parts/" << id << "/file." << container << "\" container=\""
        << container << "\" size=\"4050000000\" duration=\"5400000\" exists=\"1\" accessible=\"1\">"
        << "<Stream streamType=\"1\" index=\"0\" codec=\"" << (useHevc ? "hevc" : "h264")
        << "\" profile=\"" << (useHevc ? "main 10" : "high") << "\" level=\"" << (useHevc ? 153 : 41)
        << "\" bitDepth=\"" << (useHevc ? 10 : 8) << "\" width=\"" << (useHevc ? 3840 : 1920) << "\" height=\""
        << (useHevc ? 2160 : 1080) << "\" frameRate=\"23.976\" bitrate=\"5800\" selected=\"1\"/>"
        << "<Stream streamType=\"2\" index=\"1\" codec=\"" << (useHevc ? "dca" : "aac") << "\" channels=\""
        << (useHevc ? 6 : 2) << "\" audioChannelLayout=\"" << (useHevc ? "5.1(side)" : "stereo")
        << "\" samplingRate=\"48000\" bitrate=\"" << (useHevc ? 1509 : 192) << "\" selected=\"1\"/>";
    if (n % 4 == 0) {
      out << "<Stream streamType=\"3\" key=\"/library/streams/" << id << "\" codec=\"srt\" format=\"srt\"/>";
    }
    if (n % 5 == 0) out << "<Stream streamType=\"3\" index=\"2\" codec=\"pgs\" format=\"pgs\"/>";
    out << "</Part></Media>";
  };
  media(n * 10, hevc);
  if (twoVersions) media(n * 10 + 1, !hevc);
  out << "</" << element << ">";
}

void AppendTrack(std::ostringstream& out, int n) {
  static const char* const kinds[][2] = {{"mp3", "mp3"}, {"flac", "flac"}, {"mp4", "aac"}, {"ogg", "vorbis"}};
  const auto& kind = kinds[n % 4];
  out << "<Track ratingKey=\"" << n << "\" key=\"/library/metadata/" << n << "\" type=\"track\" title=\"Track " << n
      << "\" duration=\"240000\"><Media id=\"" << n * 10 << "\" container=\"" << kind[0] << "\" audioCodec=\""
      << kind[1] << "\" audioChannels=\"2\" bitrate=\"320\"><Part id=\"" << n * 10 << "1\" key=\"/library/parts/" << n
      << "/file." << kind[0] << "\" container=\"" << kind[0]
      << "\" size=\"9600000\" duration=\"240000\" exists=\"1\" accessible=\"1\"><Stream streamType=\"2\" "
         "index=\"0\" codec=\""
      << kind[1] << "\" channels=\"2\" samplingRate=\"44100\" bitrate=\"320\" selected=\"1\"/></Part></Media></Track>";
}

void AppendPhoto(std::ostringstream& out, int n) {
  const char* container = n % 5 == 0 ? "heif" : "jpeg";
  out << "<Photo ratingKey=\"" << n << "\" key=\"/library/metadata/" << n << "\" type=\"photo\" title=\"Photo " << n
      << "\"><Media id=\"" << n * 10 << "\" container=\"" << container
      << "\" width=\"4000\" height=\"3000\"><Part id=\"" << n * 10 << "1\" key=\"/library/parts/" << n
      << "/file.jpg\" container=\"" << container
      << "\" size=\"5200000\" exists=\"1\" accessible=\"1\"/></Media></Photo>";
}

// 400 movies (one in four with a second version), 250 episodes, 250 tracks,
// 100 photos, interleaved.
std::string ListingXml() {
  std::ostringstream out;
  out << "<MediaContainer size=\"" << kItems << "\">";
  for (int n = 0; n < kItems; ++n) {
    switch (n % 10) {
      case 0:
      case 1:
      case 2:
      case 3:
        AppendVideo(out, n, "movie", n % 7 == 0, n % 4 == 1);
        break;
      case 4:
      case 5:
      case 6:
        if (n % 10 == 6) {
          AppendTrack(out, n);
        } else {
          AppendVideo(out, n, "episode", n % 9 == 0, false);
        }
        break;
      case 7:
      case 8:
        AppendTrack(out, n);
        break;
      default:
        AppendPhoto(out, n);
    }
  }
  out << "</MediaContainer>";
  return out.str();
}

// The items of the listing `document` holds (read only, so that several
// threads may make their listings from it at once).
std::vector<std::shared_ptr<TarnItem>> MakeListing(const XmlDocument& document) {
  std::vector<std::shared_ptr<TarnItem>> items;
  for (const XmlNode& child : document.getRootElement()->getChildElements()) {
    const std::string name = child.getName();
    const std::string type = child.getAttribute("type");
    ItemType itemType = ItemType::Photo;
    if (name == "Video") itemType = type == "episode" ? ItemType::Episode : ItemType::Movie;
    if (name == "Track") itemType = ItemType::Track;
    items.push_back(std::make_shared<TarnItem>(nullptr, itemType, "/library/sections/1/all", &child));
  }
  return items;
}

std::shared_ptr<const ClientProfile> LoadProfile(const std::string& path) {
  ClientProfileFile file{path, {}};
  if (!ClientProfileReader::read(file) || file.profiles.size() != 1) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return file.profiles.front();
}

MediaDecisionOptions DlnaOptions() {
  MediaDecisionOptions options;
  options.partIndex = 0;
  options.skipIndirect = true;
  options.allowHardwareEncoding = true;
  options.includeProxyType42 = true;
  return options;
}

struct Options {
  bool infoLog = false;
  int rounds = 5;
  int passes = 3;
  bool single = false;
  bool threaded = false;
  int threads = 8;
  bool fixedSplit = false;
  bool ownProfiles = false;
  bool sharedSettings = false;
  bool listingsOnMain = false;
  // Prints malloc_info's XML to stderr at the end.
  bool mallocInfo = false;
  // "" for both profiles, else "generic" or "limited".
  std::string profile;
  // One-thread timings on every core in turn.
  bool perCore = false;
};

// Decides items [first, first + count); the number of decisions made.
int DecideRange(const std::vector<std::shared_ptr<TarnItem>>& items, size_t first, size_t count,
                const std::shared_ptr<const ClientProfile>& profile,
                const std::shared_ptr<const MediaSettings>& settings) {
  const MediaDecisionOptions options = DlnaOptions();
  int decided = 0;
  for (size_t i = first; i < first + count; ++i) {
    if (MakeMediaDecision(profile, settings, 1, "*", nullptr, items[i], options)) ++decided;
  }
  return decided;
}

// Decides every item `passes` times; the number of decisions made.
int DecideAll(const std::vector<std::shared_ptr<TarnItem>>& items, const std::shared_ptr<const ClientProfile>& profile,
              const std::shared_ptr<const MediaSettings>& settings, int passes) {
  int decided = 0;
  for (int pass = 0; pass < passes; ++pass) decided += DecideRange(items, 0, items.size(), profile, settings);
  return decided;
}

long StatusKilobytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return 0;
}

double MicrosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double ThreadCpuMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// The processor time the log writer thread has used so far, in microseconds
// (0 when it cannot be found).
double WriterCpuMicroseconds() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return 0;
  double total = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(task + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "TMS Logger") continue;
    std::ifstream schedstat(task + "/schedstat");
    double runNanoseconds = 0;
    schedstat >> runNanoseconds;
    total += runNanoseconds / 1000;
  }
  ::closedir(tasks);
  return total;
}

// Microseconds the log writer still needs for what is queued.
double DrainLog() {
  const auto start = Clock::now();
  Log::Flush();
  return MicrosecondsSince(start);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The cores this process may run on.
std::vector<int> AllowedCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return cores;
  for (int core = 0; core < CPU_SETSIZE; ++core) {
    if (CPU_ISSET(core, &set)) cores.push_back(core);
  }
  return cores;
}

// Binds the calling thread to one core for its lifetime, then lets it run
// where it ran before.
class CoreBinding {
 public:
  explicit CoreBinding(int core) {
    CPU_ZERO(&saved_);
    bound_ = ::pthread_getaffinity_np(::pthread_self(), sizeof(saved_), &saved_) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    bound_ = bound_ && ::pthread_setaffinity_np(::pthread_self(), sizeof(one), &one) == 0;
  }
  ~CoreBinding() {
    if (bound_) ::pthread_setaffinity_np(::pthread_self(), sizeof(saved_), &saved_);
  }
  CoreBinding(const CoreBinding&) = delete;
  CoreBinding& operator=(const CoreBinding&) = delete;

 private:
  cpu_set_t saved_;
  bool bound_ = false;
};

// "core N", or "cores N/M" when the thread moved during the timing.
std::string CoresText(int first, int last) {
  if (first == last) return "core " + std::to_string(first);
  return "cores " + std::to_string(first) + "/" + std::to_string(last);
}

struct Profile {
  const char* name = "";
  std::string path;
  std::shared_ptr<const ClientProfile> profile;
  // With --own-profiles, one copy for each of the other threads.
  std::vector<std::shared_ptr<const ClientProfile>> threadProfiles;
  std::vector<double> single;
  std::vector<double> threaded;
  // Processor time per item of the deciding threads and of the log writer.
  std::vector<double> singleCpu;
  std::vector<double> threadedCpu;
  std::vector<double> singleWriter;
  std::vector<double> threadedWriter;
};

// The threads of the multi-threaded timings, kept for the whole run as a
// server keeps its request threads (no thread start inside a timing). Each
// one makes its own listing and settings, as a request thread does before it
// decides, so that they sit in that thread's allocator arena as a request's
// do (with --listings-on-main, the main thread makes every listing one after
// the other, to compare the placements).
class DecidingThreads {
 public:
  // `prepare` runs first on each thread, with its index.
  DecidingThreads(int count, const std::function<void(size_t)>& prepare) {
    for (int t = 0; t < count; ++t) threads_.emplace_back([this, t] { serve(static_cast<size_t>(t)); });
    run(prepare);
  }
  ~DecidingThreads() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  DecidingThreads(const DecidingThreads&) = delete;
  DecidingThreads& operator=(const DecidingThreads&) = delete;

  // Runs `work` on every thread at once; returns when all have finished.
  void run(const std::function<void(size_t)>& work) {
    std::unique_lock lock(mutex_);
    work_ = &work;
    remaining_ = threads_.size();
    ++generation_;
    wake_.notify_all();
    done_.wait(lock, [this] { return remaining_ == 0; });
    work_ = nullptr;
  }

 private:
  void serve(size_t index) {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      const std::function<void(size_t)>& work = *work_;
      lock.unlock();
      work(index);
      lock.lock();
      if (--remaining_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(size_t)>* work_ = nullptr;
  size_t remaining_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// One round for one profile: `passes` passes over the listing on this
// thread, then the same from every thread over its own listing.
void TimeRound(int round, Profile& profile, const std::shared_ptr<const MediaSettings>& settings,
               const std::vector<std::shared_ptr<const MediaSettings>>& threadSettings,
               const std::vector<std::vector<std::shared_ptr<TarnItem>>>& listings, DecidingThreads* deciding,
               const Options& options) {
  const double singleItems = static_cast<double>(options.passes) * kItems;
  auto start = Clock::now();
  double single = 0;
  double singleDrain = 0;
  double singleCpu = 0;
  double singleWriter = 0;
  int firstCore = -1;
  int lastCore = -1;
  if (!options.threaded) {
    const double writerBefore = WriterCpuMicroseconds();
    const double cpuBefore = ThreadCpuMicroseconds();
    firstCore = ::sched_getcpu();
    DecideAll(listings.front(), LocalShare(profile.profile), settings, options.passes);
    lastCore = ::sched_getcpu();
    single = MicrosecondsSince(start) / singleItems;
    singleCpu = (ThreadCpuMicroseconds() - cpuBefore) / singleItems;
    singleDrain = DrainLog();
    singleWriter = (WriterCpuMicroseconds() - writerBefore) / singleItems;
    profile.single.push_back(single);
    profile.singleCpu.push_back(singleCpu);
    profile.singleWriter.push_back(singleWriter);
  }
  if (options.single) {
    std::printf("round %d %-17s 1 thread %6.2f us/item (cpu %.2f, writer %.2f, %s; log drained in %.1f ms)\n",
                round, profile.name, single, singleCpu, singleWriter, CoresText(firstCore, lastCore).c_str(),
                singleDrain / 1000);
    return;
  }

  std::vector<double> threadCpu(static_cast<size_t>(options.threads));
  std::vector<double> threadDone(static_cast<size_t>(options.threads));
  // As many pages as the threads' passes over their listings hold; a page
  // is decided from the listing of the thread that takes it.
  const int pages = options.threads * options.passes * kPagesPerListing;
  std::atomic<int> nextPage{0};
  const double writerBefore = WriterCpuMicroseconds();
  start = Clock::now();
  deciding->run([&](size_t index) {
    // A Browse answer decides through a share of the profile of its own
    // (TarnToDlnaConverter).
    const std::shared_ptr<const ClientProfile> answerProfile =
        LocalShare(options.ownProfiles ? profile.threadProfiles[index] : profile.profile);
    const std::shared_ptr<const MediaSettings>& answerSettings =
        options.sharedSettings ? settings : threadSettings[index];
    const std::vector<std::shared_ptr<TarnItem>>& listing = listings[index + 1];
    const double cpuBefore = ThreadCpuMicroseconds();
    if (options.fixedSplit) {
      DecideAll(listing, answerProfile, answerSettings, options.passes);
    } else {
      for (int page = nextPage.fetch_add(1, std::memory_order_relaxed); page < pages;
           page = nextPage.fetch_add(1, std::memory_order_relaxed)) {
        const size_t first = static_cast<size_t>(page % kPagesPerListing) * kPageItems;
        DecideRange(listing, first, kPageItems, answerProfile, answerSettings);
      }
    }
    threadCpu[index] = ThreadCpuMicroseconds() - cpuBefore;
    threadDone[index] = MicrosecondsSince(start);
  });
  const double threadedItems = singleItems * options.threads;
  const double perItem = MicrosecondsSince(start) / threadedItems;
  const auto [firstDone, lastDone] = std::minmax_element(threadDone.begin(), threadDone.end());
  double cpuTotal = 0;
  for (const double cpu : threadCpu) cpuTotal += cpu;
  double doneTotal = 0;
  for (const double done : threadDone) doneTotal += done;
  const double offShare = doneTotal > 0 ? std::max(0.0, 1 - cpuTotal / doneTotal) : 0;
  const double perItemCpu = cpuTotal / threadedItems;
  const double threadedDrain = DrainLog();
  const double perItemWriter = (WriterCpuMicroseconds() - writerBefore) / threadedItems;
  profile.threaded.push_back(perItem);
  profile.threadedCpu.push_back(perItemCpu);
  profile.threadedWriter.push_back(perItemWriter);
  if (options.threaded) {
    std::printf("round %d %-17s %d threads %5.2f us/item (cpu %.2f, writer %.2f; off %.0f%%, done %.1f-%.1f ms); "
                "log drained in %.1f ms\n",
                round, profile.name, options.threads, perItem, perItemCpu, perItemWriter, offShare * 100,
                *firstDone / 1000, *lastDone / 1000, threadedDrain / 1000);
    return;
  }
  std::printf("round %d %-17s 1 thread %6.2f us/item (cpu %.2f, writer %.2f, %s); %d threads %5.2f us/item (%.1fx; "
              "cpu %.2f, writer %.2f; off %.0f%%, done %.1f-%.1f ms); log drained in %.1f / %.1f ms\n",
              round, profile.name, single, singleCpu, singleWriter, CoresText(firstCore, lastCore).c_str(),
              options.threads, perItem, single / perItem,
              perItemCpu, perItemWriter, offShare * 100, *firstDone / 1000, *lastDone / 1000, singleDrain / 1000,
              threadedDrain / 1000);
}

// --per-core: each round, every profile's one-thread timing on every core in
// turn, the deciding thread bound to it; prints each core's figure and the
// median over the cores, then each core's median over the rounds.
void TimePerCore(const std::vector<Profile>& profiles, const std::shared_ptr<const MediaSettings>& settings,
                 const std::vector<std::shared_ptr<TarnItem>>& listing, const Options& options) {
  const std::vector<int> cores = AllowedCores();
  const double items = static_cast<double>(options.passes) * kItems;
  // [profile][core index] -> one figure a round.
  std::vector<std::vector<std::vector<double>>> figures(profiles.size(),
                                                        std::vector<std::vector<double>>(cores.size()));
  for (int round = 1; round <= options.rounds; ++round) {
    for (size_t p = 0; p < profiles.size(); ++p) {
      std::vector<double> roundFigures;
      std::printf("round %d %-17s 1 thread per core:", round, profiles[p].name);
      for (size_t c = 0; c < cores.size(); ++c) {
        double perItem = 0;
        {
          const CoreBinding binding(cores[c]);
          const auto start = Clock::now();
          DecideAll(listing, LocalShare(profiles[p].profile), settings, options.passes);
          perItem = MicrosecondsSince(start) / items;
        }
        DrainLog();
        figures[p][c].push_back(perItem);
        roundFigures.push_back(perItem);
        std::printf(" %d:%.2f", cores[c], perItem);
      }
      std::printf(" (median %.2f us/item)\n", Median(roundFigures));
    }
  }
  for (size_t p = 0; p < profiles.size(); ++p) {
    std::vector<double> coreMedians;
    std::printf("median %-17s 1 thread per core:", profiles[p].name);
    for (size_t c = 0; c < cores.size(); ++c) {
      coreMedians.push_back(Median(figures[p][c]));
      std::printf(" %d:%.2f", cores[c], coreMedians.back());
    }
    const auto [fastest, slowest] = std::minmax_element(coreMedians.begin(), coreMedians.end());
    std::printf(" (over the cores: median %.2f, fastest %.2f, slowest %.2f us/item)\n", Median(coreMedians),
                *fastest, *slowest);
  }
}

// Each profile's medians over the rounds.
void PrintMedians(const std::vector<Profile>& profiles, const Options& options) {
  for (const Profile& profile : profiles) {
    if (options.single) {
      std::printf("median %-17s 1 thread %6.2f us/item (cpu %.2f, writer %.2f)\n", profile.name,
                  Median(profile.single), Median(profile.singleCpu), Median(profile.singleWriter));
    } else if (options.threaded) {
      std::printf("median %-17s %d threads %5.2f us/item (cpu %.2f, writer %.2f)\n", profile.name, options.threads,
                  Median(profile.threaded), Median(profile.threadedCpu), Median(profile.threadedWriter));
    } else {
      const double single = Median(profile.single);
      const double threaded = Median(profile.threaded);
      std::printf("median %-17s 1 thread %6.2f us/item (cpu %.2f, writer %.2f); %d threads %5.2f us/item (%.1fx; "
                  "cpu %.2f, writer %.2f)\n",
                  profile.name, single, Median(profile.singleCpu), Median(profile.singleWriter), options.threads,
                  threaded, single / threaded, Median(profile.threadedCpu), Median(profile.threadedWriter));
    }
  }
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--log=info") {
      options.infoLog = true;
    } else if (arg == "--log=debug") {
      options.infoLog = false;
    } else if (arg.rfind("--rounds=", 0) == 0) {
      options.rounds = std::max(1, std::atoi(arg.c_str() + 9));
    } else if (arg.rfind("--passes=", 0) == 0) {
      options.passes = std::max(1, std::atoi(arg.c_str() + 9));
    } else if (arg == "--single") {
      options.single = true;
    } else if (arg.rfind("--threads=", 0) == 0) {
      options.threads = std::max(1, std::atoi(arg.c_str() + 10));
    } else if (arg == "--fixed-split") {
      options.fixedSplit = true;
    } else if (arg == "--malloc-info") {
      options.mallocInfo = true;
    } else if (arg == "--shared-settings") {
      options.sharedSettings = true;
    } else if (arg == "--listings-on-main") {
      options.listingsOnMain = true;
    } else if (arg == "--own-profiles") {
      options.ownProfiles = true;
    } else if (arg == "--threaded") {
      options.threaded = true;
    } else if (arg == "--per-core") {
      options.perCore = true;
      options.single = true;
    } else if (arg == "--profile=generic" || arg == "--profile=limited") {
      options.profile = arg.substr(10);
    } else {
      std::fprintf(stderr, "usage: %s [--log=debug|info] [--rounds=N] [--passes=N] [--single|--threaded|--per-core] "
                   "[--threads=N] [--fixed-split] [--own-profiles] [--shared-settings] [--listings-on-main] "
                   "[--malloc-info] [--profile=generic|limited]\n", argv[0]);
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  TuneMemoryAllocator();
  const Options options = ParseOptions(argc, argv);
  // Codec set-up, the preferences store and the log write below their
  // folders: keep them out of the user's home.
  const TemporaryFolder home("media-decision-bench");
  const char* folder = home.path().c_str();
  for (const char* name : {"HOME", "TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", "TARN_MEDIA_SERVER_CODEC_DIR",
                           "TARN_MEDIA_SERVER_CACHE_DIR", "TARN_MEDIA_SERVER_LOG_DIR"}) {
    setenv(name, folder, 1);
  }
  if (options.infoLog) setenv("TARN_MEDIA_SERVER_DEFAULT_PREFERENCES", "logDebug=false", 1);

  // The server's conditions: the store with its defaults, the log file open.
  LinuxPreferences::Get();
  InitializeLogging("Media Decision Bench");
  // A server finds its module folder as earlier runs left it, unchanged for
  // a long while; this one was made a moment ago.
  boost::filesystem::last_write_time(CodecManager::GetSingleton().versionFolder, std::time(nullptr) - 86400);

  const std::string xml = ListingXml();
  std::printf("listing: %d items, %zu bytes; %u cores; log at %s; %d passes per timing; threads %s\n", kItems,
              xml.size(), std::thread::hardware_concurrency(), Log::IsEnabled(LogLevel::Debug) ? "DEBUG" : "INFO",
              options.passes, options.fixedSplit ? "each decide their own passes" : "share the work by pages");

  const auto settings = std::make_shared<MediaSettings>();
  std::vector<Profile> profiles;
  const std::string genericPath = std::string(TMS_RESOURCES_SOURCE_DIR) + "/Profiles/Generic.xml";
  const std::string limitedPath = std::string(MEDIA_DECISION_FIXTURES) + "/limited_profile.xml";
  const auto addProfile = [&profiles](const char* name, const std::string& path) {
    Profile& added = profiles.emplace_back();
    added.name = name;
    added.path = path;
    added.profile = LoadProfile(path);
  };
  if (options.profile != "limited") addProfile("Generic.xml", genericPath);
  if (options.profile != "generic") addProfile("many limitations", limitedPath);
  if (options.ownProfiles) {
    for (int t = 0; t < options.threads; ++t) {
      for (Profile& profile : profiles) profile.threadProfiles.push_back(LoadProfile(profile.path));
    }
  }

  std::printf("resident before the listings: %.1f MB\n", StatusKilobytes("VmRSS") / 1024.0);
  // Parsed once: the items of every listing are made from it, and it goes
  // once they are made.
  std::optional<XmlDocument> document(std::in_place, xml);
  // One listing for this thread and one for each of the others; a warm-up
  // pass prepares the items, as the first request for a listing does. A
  // request makes its own settings (TarnToDlnaConverter): so does each
  // thread, with the same values.
  const size_t threadCount = options.single ? 0 : static_cast<size_t>(options.threads);
  std::vector<std::vector<std::shared_ptr<TarnItem>>> listings(threadCount + 1);
  std::vector<std::shared_ptr<const MediaSettings>> threadSettings(threadCount);
  const auto prepareListing = [&](size_t listing) {
    listings[listing] = MakeListing(*document);
    if (listing > 0) threadSettings[listing - 1] = std::make_shared<MediaSettings>();
    for (const Profile& profile : profiles) {
      const int decided = DecideAll(listings[listing], profile.profile, settings, 1);
      if (listing == 0) std::printf("%-17s decided %d/%d items\n", profile.name, decided, kItems);
    }
  };
  prepareListing(0);
  std::optional<DecidingThreads> deciding;
  if (threadCount > 0 && options.listingsOnMain) {
    for (size_t listing = 1; listing <= threadCount; ++listing) prepareListing(listing);
    deciding.emplace(options.threads, [](size_t) {});
  } else if (threadCount > 0) {
    deciding.emplace(options.threads, [&](size_t index) { prepareListing(index + 1); });
  }
  document.reset();
  DrainLog();
  std::printf("resident after set-up: %.1f MB (peak %.1f MB)\n", StatusKilobytes("VmRSS") / 1024.0,
              StatusKilobytes("VmHWM") / 1024.0);

  if (options.perCore) {
    TimePerCore(profiles, settings, listings.front(), options);
  } else {
    for (int round = 1; round <= options.rounds; ++round) {
      for (Profile& profile : profiles) {
        TimeRound(round, profile, settings, threadSettings, listings, deciding ? &*deciding : nullptr, options);
      }
    }
    PrintMedians(profiles, options);
  }
  std::printf("peak resident memory: %.1f MB (resident now %.1f MB)\n", StatusKilobytes("VmHWM") / 1024.0,
              StatusKilobytes("VmRSS") / 1024.0);
  if (options.mallocInfo) malloc_info(0, stderr);
  std::fflush(stdout);
  deciding.reset();
  StopProcessThreads();
  return 0;
}

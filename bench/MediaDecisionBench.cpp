// The media decision engine over a Browse-sized listing: every item of a
// 1,000-item listing (movies, some with several media versions, episodes,
// tracks and photos) decided the way the DLNA server decides it, for the
// shipped Generic profile and for a profile with many limitations, on one
// thread and from 8 threads at once (each thread with its own copy of the
// listing, as separate requests have).
//
// Runs in the server's conditions: the preferences store started (every
// preference reads its registered default) and the log written to a file at
// the default level (DEBUG, logDebug being on by default). Options:
//   --log=info     logDebug off (the environment default override), so the
//                  log runs at INFO
//   --rounds=N     rounds (default 5); each round times both profiles, one
//                  after the other, on one thread and then on 8
//   --passes=N     passes over the listing per timing (default 3)
//   --single       one thread only (for instruction counts under callgrind)
//   --threaded     the 8-thread timings only (to profile them alone)
//   --threads=N    N threads instead of 8 (to compare with fewer cores)
//   --profile=generic|limited
//                  only Generic.xml or only the many-limitations profile
//                  (to count one profile's instructions alone)
// Prints microseconds per item for each round and the medians, the 8-thread
// speed-up, the time the log writer needed afterwards to write what the
// round logged, and the process's peak resident memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "bench/support/TemporaryFolder.h"
#include "client_profiles/ClientProfileReader.h"
#include "foundation/logging/Log.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/threads/ProcessStop.h"
#include "foundation/xml/Xml.h"
#include "media_decisions/CodecManager.h"
#include "media_decisions/MediaDecision.h"
#include "preferences/LinuxPreferences.h"
#include "server_client/ItemType.h"
#include "server_client/TarnItem.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kItems = 1000;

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

std::vector<std::shared_ptr<TarnItem>> MakeListing(const std::string& xml) {
  const XmlDocument document(xml);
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
  // "" for both profiles, else "generic" or "limited".
  std::string profile;
};

// Decides every item `passes` times; the number of decisions made.
int DecideAll(const std::vector<std::shared_ptr<TarnItem>>& items, const std::shared_ptr<const ClientProfile>& profile,
              const std::shared_ptr<const MediaSettings>& settings, int passes) {
  const MediaDecisionOptions options = DlnaOptions();
  int decided = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (const auto& item : items) {
      if (MakeMediaDecision(profile, settings, 1, "*", nullptr, item, options)) ++decided;
    }
  }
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

struct Profile {
  const char* name;
  std::shared_ptr<const ClientProfile> profile;
  std::vector<double> single;
  std::vector<double> threaded;
};

// One round for one profile: `passes` passes over the listing on this
// thread, then the same from every thread over its own listing.
void TimeRound(int round, Profile& profile, const std::shared_ptr<const MediaSettings>& settings,
               const std::vector<std::vector<std::shared_ptr<TarnItem>>>& listings, const Options& options) {
  auto start = Clock::now();
  double single = 0;
  double singleDrain = 0;
  if (!options.threaded) {
    DecideAll(listings.front(), profile.profile, settings, options.passes);
    single = MicrosecondsSince(start) / (options.passes * kItems);
    singleDrain = DrainLog();
    profile.single.push_back(single);
  }
  if (options.single) {
    std::printf("round %d %-17s 1 thread %6.2f us/item (log drained in %.1f ms)\n", round, profile.name, single,
                singleDrain / 1000);
    return;
  }

  std::vector<std::thread> threads;
  start = Clock::now();
  for (int t = 0; t < options.threads; ++t) {
    threads.emplace_back([&, t] {
      DecideAll(listings[static_cast<size_t>(t) + 1], profile.profile, settings, options.passes);
    });
  }
  for (auto& thread : threads) thread.join();
  const double perItem = MicrosecondsSince(start) / (options.threads * options.passes * kItems);
  const double threadedDrain = DrainLog();
  profile.threaded.push_back(perItem);
  if (options.threaded) {
    std::printf("round %d %-17s %d threads %5.2f us/item; log drained in %.1f ms\n", round, profile.name,
                options.threads, perItem, threadedDrain / 1000);
    return;
  }
  std::printf("round %d %-17s 1 thread %6.2f us/item; %d threads %5.2f us/item (%.1fx); "
              "log drained in %.1f / %.1f ms\n",
              round, profile.name, single, options.threads, perItem, single / perItem, singleDrain / 1000,
              threadedDrain / 1000);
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
    } else if (arg == "--threaded") {
      options.threaded = true;
    } else if (arg == "--profile=generic" || arg == "--profile=limited") {
      options.profile = arg.substr(10);
    } else {
      std::fprintf(stderr, "usage: %s [--log=debug|info] [--rounds=N] [--passes=N] [--single|--threaded] "
                   "[--threads=N] [--profile=generic|limited]\n", argv[0]);
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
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
  std::printf("listing: %d items, %zu bytes; %u cores; log at %s; %d passes per timing\n", kItems, xml.size(),
              std::thread::hardware_concurrency(), Log::IsEnabled(LogLevel::Debug) ? "DEBUG" : "INFO",
              options.passes);

  const auto settings = std::make_shared<MediaSettings>();
  std::vector<Profile> profiles;
  if (options.profile != "limited") {
    profiles.push_back(
        {"Generic.xml", LoadProfile(std::string(TMS_RESOURCES_SOURCE_DIR) + "/Profiles/Generic.xml"), {}, {}});
  }
  if (options.profile != "generic") {
    profiles.push_back(
        {"many limitations", LoadProfile(std::string(MEDIA_DECISION_FIXTURES) + "/limited_profile.xml"), {}, {}});
  }

  // One listing for this thread and one for each of the others; a warm-up
  // pass prepares the items, as the first request for a listing does.
  std::vector<std::vector<std::shared_ptr<TarnItem>>> listings;
  const size_t listingCount = options.single ? 1 : static_cast<size_t>(options.threads) + 1;
  for (size_t i = 0; i < listingCount; ++i) {
    listings.push_back(MakeListing(xml));
    for (const Profile& profile : profiles) {
      const int decided = DecideAll(listings.back(), profile.profile, settings, 1);
      if (i == 0) std::printf("%-17s decided %d/%d items\n", profile.name, decided, kItems);
    }
  }
  DrainLog();

  for (int round = 1; round <= options.rounds; ++round) {
    for (Profile& profile : profiles) TimeRound(round, profile, settings, listings, options);
  }
  for (const Profile& profile : profiles) {
    if (options.single) {
      std::printf("median %-17s 1 thread %6.2f us/item\n", profile.name, Median(profile.single));
    } else if (options.threaded) {
      std::printf("median %-17s %d threads %5.2f us/item\n", profile.name, options.threads, Median(profile.threaded));
    } else {
      const double single = Median(profile.single);
      const double threaded = Median(profile.threaded);
      std::printf("median %-17s 1 thread %6.2f us/item; %d threads %5.2f us/item (%.1fx)\n", profile.name, single,
                  options.threads, threaded, single / threaded);
    }
  }
  std::printf("peak resident memory: %.1f MB\n", StatusKilobytes("VmHWM") / 1024.0);
  std::fflush(stdout);
  StopProcessThreads();
  return 0;
}

// The media decision engine over a Browse-sized listing: every item of a
// 1,000-item listing (movies, some with several media versions, episodes,
// tracks and photos) decided the way the DLNA server decides it, for the
// shipped Generic profile and for a profile with many limitations, on one
// thread and from 8 threads at once (each thread with its own copy of the
// listing, as separate requests have). Prints microseconds per item, the
// 8-thread speed-up and the process's peak resident memory.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "client_profiles/ClientProfileReader.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/threads/ProcessStop.h"
#include "foundation/xml/Xml.h"
#include "media_decisions/MediaDecision.h"
#include "server_client/ItemType.h"
#include "server_client/TarnItem.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kItems = 1000;
constexpr int kThreads = 8;
constexpr int kRounds = 10;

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

// Decides every item `rounds` times; the number of decisions made.
int DecideAll(const std::vector<std::shared_ptr<TarnItem>>& items, const std::shared_ptr<const ClientProfile>& profile,
              const std::shared_ptr<const MediaSettings>& settings, int rounds) {
  const MediaDecisionOptions options = DlnaOptions();
  int decided = 0;
  for (int round = 0; round < rounds; ++round) {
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

void Run(const char* name, const std::shared_ptr<const ClientProfile>& profile, const std::string& xml) {
  const auto settings = std::make_shared<MediaSettings>();

  // One thread: a warm-up round prepares the items, as the first request
  // for a listing does; then the timed rounds.
  const auto items = MakeListing(xml);
  const int decidedOnce = DecideAll(items, profile, settings, 1);
  auto start = Clock::now();
  DecideAll(items, profile, settings, kRounds);
  const double single = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / (kRounds * kItems);

  // Eight threads, each over its own listing.
  std::vector<std::vector<std::shared_ptr<TarnItem>>> listings;
  for (int t = 0; t < kThreads; ++t) {
    listings.push_back(MakeListing(xml));
    DecideAll(listings.back(), profile, settings, 1);
  }
  std::vector<std::thread> threads;
  start = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] { DecideAll(listings[static_cast<size_t>(t)], profile, settings, kRounds); });
  }
  for (auto& thread : threads) thread.join();
  const double wall = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  const double perItem = wall / (kThreads * kRounds * kItems);
  std::printf("%-22s decided %d/%d items; 1 thread %.2f us/item; %d threads %.2f us/item (%.1fx the rate of one)\n",
              name, decidedOnce, kItems, single, kThreads, perItem, single / perItem);
}

}  // namespace

int main() {
  // Codec set-up writes below its folders: keep them out of the user's home.
  char folder[] = "/tmp/media-decision-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  for (const char* name : {"HOME", "TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", "TARN_MEDIA_SERVER_CODEC_DIR",
                           "TARN_MEDIA_SERVER_CACHE_DIR", "TARN_MEDIA_SERVER_LOG_DIR"}) {
    setenv(name, folder, 1);
  }

  const std::string xml = ListingXml();
  std::printf("listing: %d items, %zu bytes; %u cores\n", kItems, xml.size(), std::thread::hardware_concurrency());
  Run("Generic.xml", LoadProfile(std::string(TMS_RESOURCES_SOURCE_DIR) + "/Profiles/Generic.xml"), xml);
  Run("many limitations", LoadProfile(std::string(MEDIA_DECISION_FIXTURES) + "/limited_profile.xml"), xml);
  std::printf("peak resident memory: %.1f MB\n", StatusKilobytes("VmHWM") / 1024.0);
  std::fflush(stdout);
  StopProcessThreads();
  return 0;
}

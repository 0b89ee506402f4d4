// With protocol "*" the decision already made for the winning conversion
// target stands in for deciding it again. Checked against the two-step way
// (every target decided quietly, the winner decided again), for every item of
// the fixture listing and several profiles, quiet and not: the same records
// and the same log lines in the same order.
#include "media_decisions/MediaDecision.h"

#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/ClientProfileReader.h"
#include "foundation/files/Files.h"
#include "foundation/logging/Log.h"
#include "foundation/media/MediaSettings.h"
#include "media_decisions/AudioVideoProfile.h"
#include "media_decisions/CodecAvailabilityScope.h"
#include "media_decisions/CodecManager.h"
#include "media_decisions/DecisionRanking.h"
#include "media_decisions/DecisionReuse.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "server_client/ItemType.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "support/FakeMainServer.h"
#include "support/LogCapture.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

using ItemDecision = std::shared_ptr<MetadataItemDecisionInfo>;

const char* const kReuseListing = "/library/sections/1/all";

std::string ReuseFixture(const std::string& name) { return std::string(MEDIA_DECISION_FIXTURES) + "/" + name; }

// The options every comparison decides with, for one part (or -1: all).
MediaDecisionOptions ReuseOptions(int32_t partIndex, bool quiet) {
  MediaDecisionOptions options;
  options.partIndex = partIndex;
  options.skipIndirect = true;
  options.allowHardwareEncoding = true;
  options.includeProxyType42 = true;
  options.quiet = quiet;
  return options;
}

// The profiles every comparison decides for: conversions with and without
// limits, none at all, no encoder, and the shipped generic one.
std::vector<std::string> ReuseProfilePaths() {
  return {ReuseFixture("tv_profile.xml"), ReuseFixture("limited_profile.xml"),
          ReuseFixture("no_conversion_profile.xml"), ReuseFixture("no_encoder_profile.xml"),
          std::string(TMS_RESOURCES_SOURCE_DIR) + "/Profiles/Generic.xml"};
}

std::shared_ptr<const ClientProfile> ReadProfile(const std::string& path) {
  ClientProfileFile file{path, {}};
  if (!ClientProfileReader::read(file) || file.profiles.size() != 1) return nullptr;
  return file.profiles.front();
}

std::string ReasonText(const DecisionReason& reason) {
  const std::string text = reason.text ? reason.text->translate(std::locale::classic()) : std::string();
  return std::to_string(reason.code) + " '" + text + "'";
}

void DescribeStreamDecision(std::ostream& out, const MediaStreamDecisionInfo& d) {
  out << "  stream " << (d.stream ? d.stream->getOrDefault("id", "") : "-") << " type " << d.streamType
      << " decision " << d.decision << " location " << d.location << " " << d.width << "x" << d.height << " q"
      << d.quality << " dummy " << d.dummy << " fps " << d.frameRate << " bitrate " << d.bitrate << " level "
      << d.level << " channels " << d.channels << "/" << d.channelLayout << " depth " << d.bitDepth << " rate "
      << d.samplingRate << " vbr " << d.vbr << " trc " << d.colorTrc << " profile " << d.profile << " cc "
      << d.closedCaptions << " tone " << d.toneMapping << " conversion " << d.transcodeTarget.get() << " enc "
      << d.encoder << " dec " << d.decoder << " hw " << d.hardwareDecoder;
  if (d.target) {
    out << " -> " << d.target->protocol << "/" << d.target->container << "/" << d.target->videoCodec << "/"
        << d.target->audioCodec << "/" << d.target->subtitleCodec;
  }
  out << "\n";
}

// Every field of the record tree that a caller reads.
std::string DescribeDecision(const ItemDecision& decision) {
  if (!decision) return "no decision";
  std::ostringstream out;
  out << "general " << ReasonText(decision->generalReason) << " direct " << ReasonText(decision->directPlayReason)
      << " convert " << ReasonText(decision->transcodeReason) << " media index " << decision->mediaIndex
      << " cookies " << decision->httpCookies << " agent " << decision->userAgent << "\n";
  for (const auto& media : decision->mediaDecisions) {
    out << (media == decision->chosenMedia ? "* " : "  ") << "media " << media->media->getOrDefault("id", "")
        << " concatenated " << media->concatenatedParts << " selected only " << media->selectedStreamsOnly
        << " direct " << ReasonText(media->directPlayReason) << " convert " << ReasonText(media->transcodeReason)
        << "\n";
    for (const auto& part : media->partDecisions) {
      out << (part == media->chosenPart ? " * " : "   ") << "part " << part->part->getOrDefault("id", "")
          << " kind " << part->kind << " protocol " << part->protocol << " burn " << part->burnSubtitles
          << " direct " << ReasonText(part->directPlayReason) << " convert " << ReasonText(part->transcodeReason)
          << "\n";
      for (const auto& stream : part->streamDecisions) DescribeStreamDecision(out, *stream);
      for (const auto* chosen : {&part->videoDecision, &part->audioDecision, &part->subtitleDecision,
                                 &part->photoDecision}) {
        if (*chosen) DescribeStreamDecision(out << "  chosen", **chosen);
      }
    }
  }
  return out.str();
}

// The log text without time stamps and thread ids: "LEVEL - message" lines.
std::string LogMessages(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  std::string messages;
  while (std::getline(in, line)) {
    const size_t thread = line.find("] ");
    messages += (thread == std::string::npos ? line : line.substr(thread + 2)) + "\n";
  }
  return messages;
}

// The container named in the "Selected protocol" line.
std::string SelectedContainer(const MediaPartDecisionInfo& part) {
  if (part.kind == 0) return part.part ? part.part->getOrDefault("container", "") : std::string();
  for (const auto* decision : {&part.videoDecision, &part.audioDecision, &part.subtitleDecision}) {
    if (*decision && (*decision)->target) return (*decision)->target->container;
  }
  if (part.photoDecision && part.photoDecision->target) return part.photoDecision->target->container;
  return {};
}

// The decision in two steps: every matching conversion target decided
// quietly, the winner decided again.
ItemDecision DecideTwice(const std::shared_ptr<const ClientProfile>& profile,
                         const std::shared_ptr<const MediaSettings>& settings, const std::string& protocol,
                         const std::shared_ptr<TarnContainer>& source, const std::shared_ptr<TarnItem>& item,
                         const MediaDecisionOptions& options) {
  const CodecAvailabilityScope moduleFolderView;
  const ItemType type = item->itemType();
  const TranscodeTargetList* targets = IsVideoItemType(type)     ? &profile->videoTranscodeTargets
                                       : type == ItemType::Track ? &profile->musicTranscodeTargets
                                                                 : nullptr;
  if (targets) {
    MediaDecisionOptions quiet = options;
    quiet.quiet = true;
    std::vector<ItemDecision> candidates;
    for (const auto& target : *targets) {
      if (!target || (target->context & 1) == 0) continue;
      if (protocol != "*" && protocol != target->protocol) continue;
      if (auto candidate = DecideForProtocol(profile, settings, 1, target->protocol, source, item, quiet, target)) {
        candidates.push_back(std::move(candidate));
      }
    }
    if (!candidates.empty()) {
      const DecisionRanking ranking(item, settings, 1, profile);
      RankDecisions(ranking, candidates, [](const ItemDecision& candidate) -> const MediaPartDecisionInfo& {
        return *candidate->chosenMedia->chosenPart;
      });
      const MediaPartDecisionInfo& best = *candidates.front()->chosenMedia->chosenPart;
      if (!options.quiet) {
        Log::Printf(LogLevel::Debug, "MDE: Selected protocol %s; container: %s", best.protocol.c_str(),
                    SelectedContainer(best).c_str());
      }
      const std::string bestProtocol = best.protocol;
      const auto bestTarget = best.transcodeTarget();
      candidates.clear();
      return DecideForProtocol(profile, settings, 1, bestProtocol, source, item, options, bestTarget);
    }
    if (!options.quiet) {
      Log::Printf(LogLevel::Debug,
                  "MDE: received TARN_PROTOCOL_ANY from client, but could not determine best protocol. "
                  "Defaulting to HTTP");
    }
  }
  return DecideForProtocol(profile, settings, 1, protocol == "*" ? "http" : protocol, source, item, options, nullptr);
}

class DecisionReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSettings::Install();
    server_.serveXml(kReuseListing, ReadFileContents(ReuseFixture("library.xml")));
    client_ = TarnClient::Create(ServerRecord("", server_.baseUrl(), ""), nullptr, 60);
  }

  // The items of a fresh copy of the listing (decisions change the items
  // they decide on).
  std::shared_ptr<TarnContainer> Listing() {
    const auto [container, status] = client_->getContainer(kReuseListing);
    EXPECT_TRUE(status == 200 || status == -1) << status;
    return container;
  }

  TempEnvironment environment_;
  FakeMainServer server_;
  std::shared_ptr<TarnClient> client_;
};

TEST_F(DecisionReuseTest, SameRecordsAndLinesAsDecidingTheWinnerAgain) {
  const LogCapture start;  // starts the log before the first comparison
  // Set up once before: its lines belong to whichever decision comes first.
  CodecManager::GetSingleton();
  const std::vector<std::string> profilePaths = ReuseProfilePaths();
  struct Variant {
    const char* name;
    bool quiet;
    std::string protocol;
    int32_t subtitles;
  };
  const Variant variants[] = {{"full", false, "*", MediaSettings::kSubtitlesAuto},
                              {"quiet", true, "*", MediaSettings::kSubtitlesAuto},
                              {"http", false, "http", MediaSettings::kSubtitlesAuto},
                              {"burn", false, "*", MediaSettings::kSubtitlesBurn},
                              {"sidecar", false, "*", MediaSettings::kSubtitlesSidecar}};
  for (const std::string& path : profilePaths) {
    const auto profile = ReadProfile(path);
    ASSERT_TRUE(profile) << path;
    for (const Variant& variant : variants) {
      auto settings = std::make_shared<MediaSettings>();
      settings->subtitles = variant.subtitles;
      const MediaDecisionOptions options = ReuseOptions(0, variant.quiet);
      const size_t count = Listing()->items().size();
      ASSERT_GT(count, 10u);
      for (size_t i = 0; i < count; ++i) {
        const auto once = Listing();
        const LogCapture onceLog;
        const ItemDecision reused = MakeMediaDecision(profile, settings, 1, variant.protocol, once, once->items()[i],
                                                      options);
        const std::string reusedLines = LogMessages(onceLog.text());

        const auto twice = Listing();
        const LogCapture twiceLog;
        const ItemDecision again = DecideTwice(profile, settings, variant.protocol, twice, twice->items()[i], options);
        const std::string againLines = LogMessages(twiceLog.text());

        const std::string where = path + " " + variant.name + " item " + std::to_string(i);
        EXPECT_EQ(DescribeDecision(reused), DescribeDecision(again)) << where;
        EXPECT_EQ(reusedLines, againLines) << where;
      }
    }
  }
}

// The many-limitations profile with two conversion targets of one protocol
// of which only the second carries subtitles, and an embedded "mov_text"
// subtitle no longer playing directly in "mp4": the direct-play checks of a
// part with a selected subtitle then depend on the target. Its path, or empty.
std::string WriteSubtitledProfile() {
  std::string subtitled = ReadFileContents(ReuseFixture("limited_profile.xml"));
  const std::string mkvTarget =
      R"(<VideoProfile context="all" protocol="http" container="mkv" videoCodec="h264" audioCodec="aac,ac3")";
  const std::string mp4DirectPlay = R"( subtitleCodec="mov_text" />)";
  const size_t at = subtitled.find(mkvTarget);
  const size_t mp4 = subtitled.find(mp4DirectPlay);
  if (at == std::string::npos || mp4 == std::string::npos || mp4 > at) return {};
  subtitled.insert(at + mkvTarget.size(), R"( subtitleCodec="srt,mov_text")");
  subtitled.replace(mp4, mp4DirectPlay.size(), " />");
  const std::string path = ::testing::TempDir() + "/reuse_subtitled_profile.xml";
  if (!SafelyWriteFile(path, subtitled.data(), subtitled.size(), 0600)) return {};
  return path;
}

// The television profile with a video conversion target that embeds SRT
// subtitles in MKV before its own, which embeds none: with subtitles to be
// embedded, an item with a selected SRT sidecar plays directly when the
// second target is forced and is converted to the first when none is. Its
// path, or empty.
std::string WriteTwoTargetProfile() {
  std::string twoTargets = ReadFileContents(ReuseFixture("tv_profile.xml"));
  const std::string videoTarget = R"(<VideoProfile context="all" protocol="http" container="mpegts")";
  const size_t at = twoTargets.find(videoTarget);
  if (at == std::string::npos) return {};
  twoTargets.insert(at, R"(<VideoProfile context="all" protocol="http" container="mkv" videoCodec="h264" )"
                        R"(audioCodec="aac,ac3" subtitleCodec="srt" />)");
  const std::string path = ::testing::TempDir() + "/reuse_two_target_profile.xml";
  if (!SafelyWriteFile(path, twoTargets.data(), twoTargets.size(), 0600)) return {};
  return path;
}

// Every reuse switched off for the length of a scope.
class ReuseSwitchedOff {
 public:
  ReuseSwitchedOff() { SetDecisionReuseForTests(false); }
  ~ReuseSwitchedOff() { SetDecisionReuseForTests(true); }
  ReuseSwitchedOff(const ReuseSwitchedOff&) = delete;
  ReuseSwitchedOff& operator=(const ReuseSwitchedOff&) = delete;
};

// The decisions of one item share work (the winner's decision, the
// direct-play checks of each part); deciding everything afresh gives the same
// records and the same log lines, at DEBUG and at INFO, for every item of the
// fixture listing, several profiles and the request variants that change
// which checks run.
TEST_F(DecisionReuseTest, SameRecordsAndLinesAsDecidingEverythingAfresh) {
  const LogCapture start;
  CodecManager::GetSingleton();
  const std::string subtitledPath = WriteSubtitledProfile();
  ASSERT_FALSE(subtitledPath.empty());
  const std::string twoTargetPath = WriteTwoTargetProfile();
  ASSERT_FALSE(twoTargetPath.empty());
  std::vector<std::string> profilePaths = ReuseProfilePaths();
  profilePaths.insert(profilePaths.begin() + 2, subtitledPath);
  profilePaths.push_back(twoTargetPath);
  struct Variant {
    const char* name;
    bool quiet;
    std::string protocol;
    int32_t subtitles;
    int32_t context;
    int32_t partIndex;
  };
  const Variant variants[] = {{"full", false, "*", MediaSettings::kSubtitlesAuto, 1, 0},
                              {"quiet", true, "*", MediaSettings::kSubtitlesAuto, 1, 0},
                              {"http", false, "http", MediaSettings::kSubtitlesAuto, 1, 0},
                              {"static", false, "*", MediaSettings::kSubtitlesAuto, 2, 0},
                              {"all parts", false, "*", MediaSettings::kSubtitlesAuto, 1, -1},
                              {"burn", false, "*", MediaSettings::kSubtitlesBurn, 1, 0},
                              {"embedded", false, "*", MediaSettings::kSubtitlesEmbedded, 2, 0},
                              {"embedded streaming", false, "*", MediaSettings::kSubtitlesEmbedded, 1, 0},
                              {"sidecar", false, "*", MediaSettings::kSubtitlesSidecar, 1, 0},
                              {"no subtitles", false, "*", MediaSettings::kSubtitlesNone, 2, 0}};
  const LogLevel levels[] = {LogLevel::Debug, LogLevel::Info};
  const size_t count = Listing()->items().size();
  ASSERT_GT(count, 10u);
  for (const LogLevel level : levels) {
    Log::GetSingleton().SetThreshold(static_cast<int32_t>(level));
    for (const std::string& path : profilePaths) {
      const auto profile = ReadProfile(path);
      ASSERT_TRUE(profile) << path;
      for (const Variant& variant : variants) {
        auto settings = std::make_shared<MediaSettings>();
        settings->subtitles = variant.subtitles;
        const MediaDecisionOptions options = ReuseOptions(variant.partIndex, variant.quiet);
        for (size_t i = 0; i < count; ++i) {
          const auto shared = Listing();
          const LogCapture sharedLog;
          const ItemDecision reused = MakeMediaDecision(profile, settings, variant.context, variant.protocol,
                                                        shared, shared->items()[i], options);
          const std::string reusedLines = LogMessages(sharedLog.text());

          const auto afresh = Listing();
          const LogCapture afreshLog;
          ItemDecision again;
          {
            const ReuseSwitchedOff off;
            again = MakeMediaDecision(profile, settings, variant.context, variant.protocol, afresh,
                                      afresh->items()[i], options);
          }
          const std::string againLines = LogMessages(afreshLog.text());

          const std::string where = path + " " + variant.name + " item " + std::to_string(i) + " level " +
                                    LogLevelName(static_cast<int32_t>(level));
          EXPECT_EQ(DescribeDecision(reused), DescribeDecision(again)) << where;
          EXPECT_EQ(reusedLines, againLines) << where;
        }
      }
    }
  }
  Log::GetSingleton().SetThreshold(static_cast<int32_t>(LogLevel::Debug));
}

// The decision for each conversion target, made one after the other while
// the item's part checks are shared, is the decision made for that target
// alone, also where a part's checks read the target.
TEST_F(DecisionReuseTest, SharedPartChecksGiveEachTargetItsOwnDecision) {
  const LogCapture start;
  CodecManager::GetSingleton();
  const std::string path = WriteSubtitledProfile();
  ASSERT_FALSE(path.empty());
  const auto profile = ReadProfile(path);
  ASSERT_TRUE(profile);
  for (const int32_t subtitles : {MediaSettings::kSubtitlesAuto, MediaSettings::kSubtitlesEmbedded}) {
    auto settings = std::make_shared<MediaSettings>();
    settings->subtitles = subtitles;
    MediaDecisionOptions options;
    options.partIndex = 0;
    options.skipIndirect = true;
    const size_t count = Listing()->items().size();
    for (size_t i = 0; i < count; ++i) {
      std::vector<std::string> shared;
      {
        const auto listing = Listing();
        const PartCheckReuse partChecks;
        for (const auto& target : profile->videoTranscodeTargets) {
          if ((target->context & 1) == 0) continue;
          const LogCapture lines;
          shared.push_back(DescribeDecision(DecideForProtocol(profile, settings, 1, target->protocol, listing,
                                                              listing->items()[i], options, target)) +
                           LogMessages(lines.text()));
        }
      }
      std::vector<std::string> alone;
      for (const auto& target : profile->videoTranscodeTargets) {
        if ((target->context & 1) == 0) continue;
        const auto listing = Listing();
        const LogCapture lines;
        alone.push_back(DescribeDecision(DecideForProtocol(profile, settings, 1, target->protocol, listing,
                                                           listing->items()[i], options, target)) +
                        LogMessages(lines.text()));
      }
      EXPECT_EQ(shared, alone) << "item " << i << " subtitles " << subtitles;
    }
  }
}

}  // namespace

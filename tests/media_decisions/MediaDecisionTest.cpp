// Whole decisions over a main-server listing fetched from the fake main
// server, for fixture client profiles and the shipped Generic profile.
#include "media_decisions/MediaDecision.h"

#include <atomic>
#include <functional>
#include <locale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client_profiles/ClientProfileManager.h"
#include "client_profiles/ClientProfileReader.h"
#include "foundation/files/AppPaths.h"
#include "foundation/files/Files.h"
#include "foundation/media/MediaSettings.h"
#include "media_decisions/AudioVideoProfile.h"
#include "media_decisions/BorrowedHandle.h"
#include "media_decisions/DecisionCode.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "support/FakeMainServer.h"
#include "support/LogCapture.h"
#include "support/PreferenceTestSupport.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

using Decision = MediaStreamDecisionInfo;
using ItemDecision = std::shared_ptr<MetadataItemDecisionInfo>;

// Served by the fake server and fetched by Listing; RefusedInputsGiveNoDecision also uses it for
// an item built by hand.
const char* const kListing = "/library/sections/1/all";

std::string FixturePath(const std::string& name) { return std::string(MEDIA_DECISION_FIXTURES) + "/" + name; }

// Null when the file cannot be read or does not hold exactly one profile, so a caller must check
// before deciding; MakeMediaDecision refuses a null profile.
std::shared_ptr<const ClientProfile> LoadProfile(const std::string& path) {
  ClientProfileFile file{path, {}};
  if (!ClientProfileReader::read(file) || file.profiles.size() != 1) return nullptr;
  return file.profiles.front();
}

// What the DLNA server asks for.
MediaDecisionOptions DlnaOptions() {
  MediaDecisionOptions options;
  // -1 leaves the version open for the decision to pick (item 4 ends up with its second one);
  // another value asks for that version.
  options.mediaIndex = -1;
  // Counted from 0. -1 selects all parts together, which the AllPartsNeedConversion row shows
  // ending in a conversion.
  options.partIndex = 0;
  options.skipIndirect = true;
  options.allowHardwareEncoding = true;
  options.includeProxyType42 = true;
  return options;
}

// A reason without text gives an empty string. The fixed classic locale keeps the result
// independent of the machine's own locale.
std::string Text(const DecisionReason& reason) {
  return reason.text ? reason.text->translate(std::locale::classic()) : std::string();
}

// An absent attribute reads as "", so a comparison with an id simply fails.
std::string Attribute(const PropertyContainer& object, const char* name) { return object.getOrDefault(name, ""); }

// Fixture for decisions on a fetched listing: SetUp puts library.xml behind the fake server, Item
// fetches it and finds one entry, and Decide hands that entry, its container and the profile to
// MakeMediaDecision. Item must have run before Decide reads container_, which holds when its
// result is passed straight to Decide, since arguments are evaluated before the body.
class MediaDecisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSettings::Install();
    server_.serveXml(kListing, ReadFileContents(FixturePath("library.xml")));
    client_ = TarnClient::Create(ServerRecord("", server_.baseUrl(), ""), nullptr, 60);
    tv_ = LoadProfile(FixturePath("tv_profile.xml"));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use tv_
    // without checking it.
    ASSERT_TRUE(tv_);
  }

  // A fresh copy of the listing, as each request fetches it.
  std::shared_ptr<TarnContainer> Listing() {
    // The status is checked with EXPECT below because ASSERT macros need a function that returns
    // void.
    const auto [container, status] = client_->getContainer(kListing);
    // -1: the cache answered.
    EXPECT_TRUE(status == 200 || status == -1) << status;
    return container;
  }

  std::shared_ptr<TarnItem> Item(const std::string& ratingKey) {
    // Stored as well as searched, because the decision gets the container beside the item and both
    // should come from the same fetch. A later Item call replaces it.
    container_ = Listing();
    if (!container_) return nullptr;
    for (const auto& item : container_->items()) {
      if (Attribute(*item, "ratingKey") == ratingKey) return item;
    }
    ADD_FAILURE() << "no item " << ratingKey;
    return nullptr;
  }

  ItemDecision Decide(const std::shared_ptr<TarnItem>& item, const std::shared_ptr<const ClientProfile>& profile,
                      const MediaSettings& settings = MediaSettings(), const std::string& protocol = "*",
                      const MediaDecisionOptions& options = DlnaOptions()) {
    // The settings are copied into a handle the caller never sees, so after the call the record
    // can be its sole holder.
    return MakeMediaDecision(profile, std::make_shared<MediaSettings>(settings), 1, protocol, container_, item,
                             options);
  }

  // Declared first, so it is built before the other members and destroyed after them, and can
  // cover what they log in between.
  const LogCapture log_;
  TempEnvironment environment_;
  FakeMainServer server_;
  std::shared_ptr<TarnClient> client_;
  // The listing of the latest Item call; null until the first one.
  std::shared_ptr<TarnContainer> container_;
  std::shared_ptr<const ClientProfile> tv_;
};

// One row of the table: ratingKey, profile, setUp and protocol are the input, the codes and texts
// are what the decision must carry. The members with defaults come last so that a plain row can
// stop early.
struct DecisionCase {
  const char* name;
  const char* ratingKey;
  int32_t general;
  int32_t directPlayCode;
  // Empty: no text expected (direct play or none).
  const char* directPlayText;
  // 0 in the rows that play directly.
  int32_t transcodeCode;
  const char* transcodeText;
  const char* profile = "tv_profile.xml";
  // Runs before the decision and may change the settings, the environment and the options; null
  // keeps the defaults.
  std::function<void(MediaSettings&, TempEnvironment&, MediaDecisionOptions&)> setUp = nullptr;
  const char* protocol = "*";
};

const char* const kNoVideoProfileMkvHevc =
    "App cannot direct play this item. No direct play video profile exists for protocol http, with container mkv, "
    "and video codec hevc.";

// The general code sums up the other two: direct play if that works, else conversion if that
// works, else neither. So Conversion has 3000 for direct play and kDecisionTranscode in both other
// places, while ContainsDrm has 2003 on both sides and ends as kDecisionNeither. The
// SettingsBitrate text stops at "The reason is: " since the detail after it is not compared.
const DecisionCase kDecisionCases[] = {
    {"DirectPlay", "1", kDecisionDirectPlay, kDecisionDirectPlay, "", 0, ""},
    {"Conversion", "3", kDecisionTranscode, 3000, kNoVideoProfileMkvHevc, kDecisionTranscode, ""},
    {"DirectPlayDisabled", "1", kDecisionTranscode, 3000,
     "App cannot direct play this item. Direct play is disabled.", kDecisionTranscode, "",
     "tv_profile.xml",
     [](MediaSettings& settings, TempEnvironment&, MediaDecisionOptions&) { settings.directPlay = false; }},
    {"ContainsDrm", "8", kDecisionNeither, 2003, "File contains DRM", 2003, "File contains DRM"},
    {"FileMissing", "9", kDecisionNeither, 2012, "File is missing", 2012, "File is missing"},
    {"AllPartsNeedConversion", "5", kDecisionTranscode, 3000,
     "App cannot direct play this item. Multi-part media requires a conversion when all parts are selected.",
     kDecisionTranscode, "", "tv_profile.xml",
     [](MediaSettings&, TempEnvironment&, MediaDecisionOptions& options) { options.partIndex = -1; }},
    {"SettingsBitrate", "1", kDecisionTranscode, 3001, "This app cannot play this item. The reason is: ",
     kDecisionTranscode, "", "tv_profile.xml",
     [](MediaSettings& settings, TempEnvironment&, MediaDecisionOptions&) { settings.videoBitrate = 2000; }},
    {"NotEnoughPower", "3", kDecisionNeither, 3000, kNoVideoProfileMkvHevc, 4002,
     "Not enough CPU for conversion of this item.", "tv_profile.xml",
     [](MediaSettings&, TempEnvironment& environment, MediaDecisionOptions& options) {
       // Item 3 converts with the same profile in the Conversion row; with the hosted deployment
       // switched on and hardware codecs kept out it is refused with 4002.
       environment.set("TARN_MEDIA_SERVER_IS_TORVEL", "1");
       // Keep hardware codecs (which that deployment switches on) out of it.
       options.allowHardwareEncoding = false;
       options.noHardwareDecoding = true;
     }},
    {"NoConversionProfile", "3", kDecisionNeither, 3000, kNoVideoProfileMkvHevc, 4005,
     "Cannot convert this item. No conversion profile found for protocol http.", "no_conversion_profile.xml"},
    {"OtherProtocol", "1", kDecisionNeither, 3000,
     "App cannot direct play this item. Media must be converted in order to use the dlna protocol.", 4005,
     "Cannot convert this item. No conversion profile found for protocol dlna.", "tv_profile.xml", nullptr,
     "dlna"},
    {"NoEncoder", "3", kDecisionNeither, 3000, kNoVideoProfileMkvHevc, 4007,
     "Cannot convert this item. Implementation for video encoder 'mpeg2video' not found.",
     "no_encoder_profile.xml"},
    {"MusicDirectPlay", "11", kDecisionDirectPlay, kDecisionDirectPlay, "", 0, ""},
    {"MusicConversion", "13", kDecisionTranscode, 3000,
     "App cannot direct play this item. No direct play music profile exists for protocol http, with container ogg "
     "using codec vorbis.",
     kDecisionTranscode, ""},
    {"PhotoDirectPlay", "14", kDecisionDirectPlay, kDecisionDirectPlay, "", 0, ""},
    {"PhotoConversion", "15", kDecisionTranscode, 3000,
     "App cannot direct play this item. No direct play photo profile exists for heif.", kDecisionTranscode, ""},
};

// Each row runs as a test of its own with a fresh fixture, so one row's listing and profile do not
// reach the next.
class DecisionCodeTest : public MediaDecisionTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(DecisionCodeTest, CodesAndReasons) {
  const DecisionCase& c = GetParam();
  MediaSettings settings;
  MediaDecisionOptions options = DlnaOptions();
  // Comes before the profile is loaded and the listing fetched, so an environment change is in
  // place for the whole decision.
  if (c.setUp) c.setUp(settings, environment_, options);
  const auto profile = LoadProfile(FixturePath(c.profile));
  ASSERT_TRUE(profile);
  const auto decision = Decide(Item(c.ratingKey), profile, settings, c.protocol, options);
  ASSERT_TRUE(decision) << log_.text();
  EXPECT_EQ(decision->generalReason.code, c.general);
  EXPECT_EQ(decision->directPlayReason.code, c.directPlayCode);
  EXPECT_EQ(decision->transcodeReason.code, c.transcodeCode);
  EXPECT_EQ(Text(decision->generalReason), "");
  // A reason with a detail is checked up to its detail.
  EXPECT_EQ(Text(decision->directPlayReason).substr(0, std::string(c.directPlayText).size()), c.directPlayText);
  // An empty expected text makes the prefix check above compare "" with "", which passes whatever
  // the reason says, so these rows need a check of the full text.
  if (std::string(c.directPlayText).empty()) {
    EXPECT_EQ(Text(decision->directPlayReason), "");
  }
  EXPECT_EQ(Text(decision->transcodeReason), c.transcodeText);
  ASSERT_TRUE(decision->chosenMedia && decision->chosenMedia->chosenPart);
  const MediaPartDecisionInfo& part = *decision->chosenMedia->chosenPart;
  // PartDecisionKind is given 0 for a way that works, so the success codes become 0 first.
  // Conversion passes (3000, 0), DirectPlay (0, 0) and ContainsDrm (2003, 2003).
  EXPECT_EQ(part.kind, PartDecisionKind(c.directPlayCode == kDecisionDirectPlay ? 0 : c.directPlayCode,
                                        c.transcodeCode == kDecisionTranscode ? 0 : c.transcodeCode));
}

// The row's name becomes the end of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Items, DecisionCodeTest, ::testing::ValuesIn(kDecisionCases),
                         [](const ::testing::TestParamInfo<DecisionCase>& info) { return info.param.name; });

TEST_F(MediaDecisionTest, DirectPlayKeepsEveryStreamAsItIs) {
  const auto decision = Decide(Item("1"), tv_);
  ASSERT_TRUE(decision);
  const MediaPartDecisionInfo& part = *decision->chosenMedia->chosenPart;
  EXPECT_EQ(part.protocol, "http");
  ASSERT_TRUE(part.videoDecision && part.audioDecision);
  EXPECT_EQ(part.videoDecision->decision, Decision::kDirectPlay);
  EXPECT_EQ(part.audioDecision->decision, Decision::kDirectPlay);
  // These are comparisons of handles: the record refers to the very item and container passed in,
  // not to copies. Item 1 is the first in the listing.
  EXPECT_EQ(decision->item, container_->items()[0]);
  EXPECT_EQ(decision->sourceContainer, container_);
  // Decide's default protocol "*" was settled as http, the value the part carries above.
  EXPECT_NE(log_.text().find("MDE: Selected protocol http; container: mp4"), std::string::npos) << log_.text();
}

TEST_F(MediaDecisionTest, RemuxCopiesTheStreamsIntoTheTargetContainer) {
  const auto decision = Decide(Item("2"), tv_);
  ASSERT_TRUE(decision);
  // A change of container counts as a conversion in the general code even though both streams are
  // copied.
  EXPECT_EQ(decision->generalReason.code, kDecisionTranscode);
  const MediaPartDecisionInfo& part = *decision->chosenMedia->chosenPart;
  ASSERT_TRUE(part.videoDecision && part.audioDecision);
  EXPECT_EQ(part.videoDecision->decision, Decision::kCopy);
  EXPECT_EQ(part.audioDecision->decision, Decision::kCopy);
  ASSERT_TRUE(part.videoDecision->target);
  EXPECT_EQ(part.videoDecision->target->container, "mpegts");
  // The handles are equal, so the part uses the profile's first video target itself and not a copy
  // of it.
  EXPECT_EQ(part.transcodeTarget(), tv_->videoTranscodeTargets.front());
}

TEST_F(MediaDecisionTest, ConversionConvertsVideoAndAudio) {
  const auto decision = Decide(Item("3"), tv_);
  ASSERT_TRUE(decision);
  const MediaPartDecisionInfo& part = *decision->chosenMedia->chosenPart;
  ASSERT_TRUE(part.videoDecision && part.audioDecision);
  EXPECT_EQ(part.videoDecision->decision, Decision::kTranscode);
  ASSERT_TRUE(part.videoDecision->target);
  EXPECT_EQ(part.videoDecision->target->videoCodec, "h264");
  // Item 3 is a 4K video, so this asks for scaling down as well as for a new codec.
  EXPECT_LE(part.videoDecision->height, 1080);
  EXPECT_EQ(part.audioDecision->decision, Decision::kTranscode);
}

// Decisions borrow the caller's profile, settings and targets while they run;
// the record they return outlives them and must own what it points to.
TEST_F(MediaDecisionTest, RecordOwnsItsProfileSettingsAndTargetAfterTheCallerLetsGo) {
  // Loaded separately because the fixture's tv_ would keep another count on its profile, and the
  // check for a count of 1 below could not hold.
  std::shared_ptr<const ClientProfile> profile = LoadProfile(FixturePath("tv_profile.xml"));
  ASSERT_TRUE(profile);
  // A plain pointer is enough to compare addresses later and adds nothing to the count.
  const ClientProfile* const loaded = profile.get();
  const auto decision = Decide(Item("3"), profile);
  profile.reset();
  ASSERT_TRUE(decision);
  EXPECT_EQ(decision->clientProfile.get(), loaded);
  EXPECT_EQ(decision->clientProfile.use_count(), 1);
  // Decide's settings handle was a temporary.
  EXPECT_EQ(decision->settings.use_count(), 1);
  const MediaPartDecisionInfo& part = *decision->chosenMedia->chosenPart;
  ASSERT_TRUE(part.videoDecision && part.videoDecision->transcodeTarget);
  // The deciding thread's share and the record both hold the target, hence at least 2; a handle
  // without an owner would report 0.
  EXPECT_GE(part.videoDecision->transcodeTarget.use_count(), 2);
  EXPECT_EQ(part.videoDecision->transcodeTarget->protocol, "http");
}

// A Browse answer decides through a local share of the profile
// (LocalShare): its records hold the profile through the share's count and
// leave the profile's own count, which every request writes, alone; the
// profile lives while a record does.
TEST_F(MediaDecisionTest, RecordsMadeThroughALocalShareLeaveTheProfilesCountAlone) {
  // A null profile gives a null share, so testing the share tells the caller the same as testing
  // the profile.
  EXPECT_FALSE(LocalShare(std::shared_ptr<const ClientProfile>()));
  std::shared_ptr<const ClientProfile> profile = LoadProfile(FixturePath("tv_profile.xml"));
  ASSERT_TRUE(profile);
  // Watches the life of the profile without adding to its count.
  const std::weak_ptr<const ClientProfile> watch = profile;
  std::shared_ptr<const ClientProfile> share = LocalShare(profile);
  EXPECT_EQ(share.get(), profile.get());
  // One count for the local variable and one held by the share, however many copies of the share
  // follow.
  EXPECT_EQ(profile.use_count(), 2);
  std::vector<ItemDecision> records;
  // A video that plays directly, a video that is converted and a music track.
  for (const char* key : {"1", "3", "11"}) {
    records.push_back(Decide(Item(key), share));
    ASSERT_TRUE(records.back()) << key;
    EXPECT_EQ(records.back()->clientProfile.get(), profile.get());
  }
  EXPECT_EQ(profile.use_count(), 2);
  // The share itself and one handle in each of the three records.
  EXPECT_EQ(share.use_count(), 4);
  // Once both local handles are gone the records alone keep the share alive, and the profile
  // through it.
  profile.reset();
  share.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_FALSE(records.back()->clientProfile->name.empty());
  records.clear();
  // The last record let go of the share, which gave up its single count on the profile.
  EXPECT_TRUE(watch.expired());
}

// Records hold their conversion targets through the deciding thread's own
// share of each (ThreadShare): the profile's entry, whose count every
// thread deciding for the profile would write, changes once for the thread,
// not once per record, and the records still own the target.
TEST_F(MediaDecisionTest, RecordsCountOnTheThreadsShareOfATargetNotOnTheProfilesEntry) {
  std::shared_ptr<const ClientProfile> profile = LoadProfile(FixturePath("tv_profile.xml"));
  ASSERT_TRUE(profile);
  // Returns a copy of the handle, so a count read from the result includes that temporary.
  const auto targetOf = [](const ItemDecision& record) {
    return record->chosenMedia->chosenPart->videoDecision->transcodeTarget;
  };
  std::vector<ItemDecision> records;
  records.push_back(Decide(Item("3"), profile));
  ASSERT_TRUE(records.back() && targetOf(records.back()));
  const TranscodeAudioVideoProfile* const target = targetOf(records.back()).get();
  // Points at the list element itself, so reading its count does not add to it. The element is
  // found by address, because the record's handle belongs to a separate count.
  const std::shared_ptr<const TranscodeAudioVideoProfile>* entry = nullptr;
  for (const auto& listed : profile->videoTranscodeTargets) {
    if (listed.get() == target) entry = &listed;
  }
  ASSERT_NE(entry, nullptr);
  // Taken after the first decision, which is when this thread's share takes its one count on the
  // entry.
  const long entryCount = entry->use_count();
  for (int i = 0; i < 4; ++i) {
    records.push_back(Decide(Item("3"), profile));
    ASSERT_TRUE(records.back() && targetOf(records.back()));
    EXPECT_EQ(targetOf(records.back()).get(), target);
  }
  EXPECT_EQ(entry->use_count(), entryCount);
  // Five records and the thread's share make six; the copy that targetOf returns comes on top.
  EXPECT_GE(targetOf(records.back()).use_count(), 6);

  // Another thread's records count on a share of its own, which holds one
  // count on the entry until the thread ends.
  std::thread([&] {
    // Item writes container_ from this thread. Joining in the same statement keeps the main thread
    // from touching the member meanwhile.
    ItemDecision record = Decide(Item("3"), profile);
    // A failure here ends only the lambda; the main thread still joins and goes on to its own
    // checks.
    ASSERT_TRUE(record && targetOf(record));
    EXPECT_EQ(targetOf(record).get(), target);
    // The extra count is this thread's share; the record counts on that share and not on the
    // entry.
    EXPECT_EQ(entry->use_count(), entryCount + 1);
  }).join();
  // The share ended with its thread and gave its count back.
  EXPECT_EQ(entry->use_count(), entryCount);

  profile.reset();
  EXPECT_FALSE(targetOf(records.front())->protocol.empty());
}

// Every conversion target anywhere in a returned record (every version,
// part and stream, converted or not chosen) is owned by the record and is
// the profile's own entry, after the caller lets go of the profile.
TEST_F(MediaDecisionTest, EveryTargetInTheRecordIsOwnedAfterTheCallerLetsGo) {
  struct Case {
    const char* ratingKey;
    int32_t subtitles;
  };
  // Remux, conversion, two versions, burned subtitles, music, photo.
  const Case cases[] = {{"2", MediaSettings::kSubtitlesAuto}, {"3", MediaSettings::kSubtitlesAuto},
                        {"4", MediaSettings::kSubtitlesAuto}, {"10", MediaSettings::kSubtitlesBurn},
                        {"13", MediaSettings::kSubtitlesAuto}, {"15", MediaSettings::kSubtitlesAuto}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratingKey);
    std::shared_ptr<const ClientProfile> profile = LoadProfile(FixturePath("tv_profile.xml"));
    ASSERT_TRUE(profile);
    MediaSettings settings;
    settings.subtitles = c.subtitles;
    const auto decision = Decide(Item(c.ratingKey), profile, settings);
    profile.reset();
    ASSERT_TRUE(decision);
    // The caller's handle is gone, so the lists to compare with come from the profile the record
    // holds.
    const ClientProfile& kept = *decision->clientProfile;
    // Counts the targets seen, so that a record without a target cannot pass by having nothing
    // checked.
    int targets = 0;
    const auto check = [&](const std::shared_ptr<MediaStreamDecisionInfo>& stream) {
      // An empty slot or a stream without a target has nothing to own.
      if (!stream || !stream->transcodeTarget) return;
      ++targets;
      EXPECT_GE(stream->transcodeTarget.use_count(), 1);
      bool listed = false;
      for (const auto* list : {&kept.videoTranscodeTargets, &kept.musicTranscodeTargets, &kept.photoTranscodeTargets,
                               &kept.subtitleTranscodeTargets}) {
        // Handles compare by address, so an equal copy of an entry would not pass.
        for (const auto& entry : *list) listed = listed || entry == stream->transcodeTarget;
      }
      EXPECT_TRUE(listed);
      EXPECT_FALSE(stream->transcodeTarget->protocol.empty());
    };
    for (const auto& media : decision->mediaDecisions) {
      for (const auto& part : media->partDecisions) {
        for (const auto& stream : part->streamDecisions) check(stream);
        // The slots are handles of their own, so they are checked beside the list of streams. A
        // stream reached both ways is counted twice, which does not matter because the total is
        // only tested for being above 0.
        for (const auto* slot : {&part->videoDecision, &part->audioDecision, &part->subtitleDecision,
                                 &part->photoDecision}) {
          check(*slot);
        }
      }
    }
    // Item 4 has a version that plays directly, so its record is not required to hold a target.
    if (std::string(c.ratingKey) != "4") {
      EXPECT_GT(targets, 0);
    }
  }
}

TEST_F(MediaDecisionTest, TheVersionThatPlaysDirectlyIsChosen) {
  const auto decision = Decide(Item("4"), tv_);
  ASSERT_TRUE(decision);
  ASSERT_EQ(decision->mediaDecisions.size(), 2u);
  // mediaIndex is -1 in DlnaOptions, which leaves the choice between the two versions open. The
  // log counts versions from 0: index 1 is the second one, with id 402.
  EXPECT_EQ(Attribute(*decision->chosenMedia->media, "id"), "402");
  EXPECT_EQ(decision->generalReason.code, kDecisionDirectPlay);
  EXPECT_NE(log_.text().find("selected media 1 / 402"), std::string::npos) << log_.text();
}

TEST_F(MediaDecisionTest, PartChoice) {
  const auto first = Decide(Item("5"), tv_);
  ASSERT_TRUE(first);
  // partIndex 0 from DlnaOptions gives the first part, 5011; index 1 below gives 5012.
  EXPECT_EQ(Attribute(*first->chosenMedia->chosenPart->part, "id"), "5011");
  EXPECT_EQ(first->generalReason.code, kDecisionDirectPlay);

  MediaDecisionOptions second = DlnaOptions();
  second.partIndex = 1;
  const auto other = Decide(Item("5"), tv_, MediaSettings(), "*", second);
  ASSERT_TRUE(other);
  EXPECT_EQ(Attribute(*other->chosenMedia->chosenPart->part, "id"), "5012");

  MediaDecisionOptions outOfRange = DlnaOptions();
  outOfRange.partIndex = 3;
  // An index that matches no part ends in no decision, without falling back to another part.
  EXPECT_FALSE(Decide(Item("5"), tv_, MediaSettings(), "*", outOfRange));
  EXPECT_NE(log_.text().find("MDE: Invalid partIndex parameter: 3"), std::string::npos);

  MediaDecisionOptions badMedia = DlnaOptions();
  badMedia.mediaIndex = 1;
  // Versions count from 0, so for an item with a single version index 1 is already out of range.
  EXPECT_FALSE(Decide(Item("5"), tv_, MediaSettings(), "http", badMedia));
  EXPECT_NE(log_.text().find("MDE: invalid media index 1 for item with 1 media items"), std::string::npos);
}

TEST_F(MediaDecisionTest, Subtitles) {
  // A sidecar subtitle the client reads beside a file it plays.
  const auto sidecar = Decide(Item("6"), tv_);
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->generalReason.code, kDecisionDirectPlay);
  const MediaPartDecisionInfo& sidecarPart = *sidecar->chosenMedia->chosenPart;
  ASSERT_TRUE(sidecarPart.subtitleDecision);
  // Location 1 is a subtitle beside the video file; 0, checked for item 7 below, is one inside it.
  EXPECT_EQ(sidecarPart.subtitleDecision->location, 1);

  // An embedded subtitle the client plays inside the file.
  const auto embedded = Decide(Item("7"), tv_);
  ASSERT_TRUE(embedded);
  EXPECT_EQ(embedded->generalReason.code, kDecisionDirectPlay);
  ASSERT_TRUE(embedded->chosenMedia->chosenPart->subtitleDecision);
  EXPECT_EQ(embedded->chosenMedia->chosenPart->subtitleDecision->location, 0);

  // Burned in on request.
  MediaSettings burn;
  burn.subtitles = MediaSettings::kSubtitlesBurn;
  const auto burned = Decide(Item("10"), tv_, burn);
  ASSERT_TRUE(burned);
  EXPECT_EQ(burned->generalReason.code, kDecisionTranscode);
  // Burning draws the subtitle into the picture, so the video cannot stay as it is. The direct
  // play reason names that as the cause, and the video stream below is converted for it.
  EXPECT_EQ(Text(burned->directPlayReason),
            "App cannot direct play this item. App requested burned subtitles and conversion of video is required "
            "to burn subtitles.");
  const MediaPartDecisionInfo& burnedPart = *burned->chosenMedia->chosenPart;
  EXPECT_TRUE(burnedPart.burnSubtitles);
  ASSERT_TRUE(burnedPart.subtitleDecision && burnedPart.videoDecision);
  EXPECT_EQ(burnedPart.subtitleDecision->decision, Decision::kBurn);
  EXPECT_EQ(burnedPart.videoDecision->decision, Decision::kTranscode);
}

TEST_F(MediaDecisionTest, ProtocolChoice) {
  // Without conversion targets "*" falls back to "http" and says so.
  const auto profile = LoadProfile(FixturePath("no_conversion_profile.xml"));
  const auto fallback = Decide(Item("1"), profile);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->chosenMedia->chosenPart->protocol, "http");
  EXPECT_NE(log_.text().find("MDE: received TARN_PROTOCOL_ANY from client, but could not determine best protocol. "
                             "Defaulting to HTTP"),
            std::string::npos);

  // A named protocol tries only targets of exactly that name, and falls back
  // to itself.
  const LogCapture upperLog;
  // Names are compared in exact case, so "HTTP" matches none of the profile's "http" targets. The
  // separate capture matters because log_ already holds the fallback line from the step above.
  const auto upper = Decide(Item("3"), tv_, MediaSettings(), "HTTP");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upperLog.text().find("Selected protocol"), std::string::npos);
  EXPECT_NE(upperLog.text().find("TARN_PROTOCOL_ANY"), std::string::npos);

  // Photos never try conversion targets, and say nothing of them.
  const LogCapture photoLog;
  // This too needs a capture of its own: the checks ask that a line is absent which log_ already
  // has.
  ASSERT_TRUE(Decide(Item("14"), tv_));
  EXPECT_EQ(photoLog.text().find("TARN_PROTOCOL_ANY"), std::string::npos);
  EXPECT_EQ(photoLog.text().find("Selected protocol"), std::string::npos);
}

TEST_F(MediaDecisionTest, RefusedInputsGiveNoDecision) {
  // The first call lacks the profile and the second the item, with a null container in both; each
  // returns null instead of throwing.
  EXPECT_FALSE(MakeMediaDecision(nullptr, std::make_shared<MediaSettings>(), 1, "*", nullptr, Item("1"),
                                 DlnaOptions()));
  EXPECT_FALSE(MakeMediaDecision(tv_, std::make_shared<MediaSettings>(), 1, "*", nullptr, nullptr, DlnaOptions()));
  // Built by hand with no versions in it. Decide passes the container that Item("1") fetched
  // above, so it is the empty item that stops the decision.
  auto empty = std::make_shared<TarnItem>(nullptr, ItemType::Movie, kListing);
  EXPECT_FALSE(Decide(empty, tv_));
  EXPECT_NE(log_.text().find("MDE: item has no media items"), std::string::npos);
}

// Decisions on one item object from many threads at once: each prepares the
// item, and none may see another's half-made changes.
TEST_F(MediaDecisionTest, ConcurrentDecisionsOnOneItem) {
  for (const char* key : {"3", "11"}) {
    const auto item = Item(key);
    ASSERT_TRUE(item);
    const auto profile = tv_;
    // One handle for all threads. They call MakeMediaDecision directly, since Decide would make
    // new settings for each call.
    const auto settings = std::make_shared<MediaSettings>();
    // Atomic because every thread adds to it.
    std::atomic<int> decided{0};
    std::vector<std::thread> threads;
    // One slot per thread, so the writes need no lock; -1 stays where a thread never got a
    // decision.
    std::vector<int32_t> codes(8, -1);
    for (int t = 0; t < 8; ++t) {
      // The index is captured by value because the loop changes it while the thread runs; what is
      // captured by reference lives until the joins below.
      threads.emplace_back([&, t] {
        for (int round = 0; round < 20; ++round) {
          // The threads only read container_; Item set it before they started.
          const auto decision = MakeMediaDecision(profile, settings, 1, "*", container_, item, DlnaOptions());
          if (decision) {
            codes[static_cast<size_t>(t)] = decision->generalReason.code;
            ++decided;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // That is 160 decisions, so not one call may have come back empty.
    EXPECT_EQ(decided.load(), 8 * 20);
    // Each slot holds the last code of its thread, and all eight must agree.
    for (const int32_t code : codes) EXPECT_EQ(code, codes.front());
    // Preparing the item again and again adds nothing.
    EXPECT_EQ(item->media().size(), 1u);
    // Item 3 has two streams and item 11 has one. The std::string makes == compare the text and
    // not two pointers.
    EXPECT_EQ(item->media().front()->parts().front()->streams().size(), key == std::string("3") ? 2u : 1u);
  }
}

// A failure below the entry (here: the codec folder cannot be set up when a
// conversion asks for an encoder) ends that one decision with an ERROR line.
TEST_F(MediaDecisionTest, NoExceptionLeavesTheEntry) {
  // This style starts the test program again for the child, which then builds the fixture itself;
  // a bare fork would carry over the calling thread only.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in a child process, so the changed codec folder setting stays out of this one. The name
  // blocked is a plain file, so blocked/codecs cannot be made as a folder. The child exits with 0
  // only when the decision is null and the failure was logged; _Exit then ends it at once without
  // running destructors.
  EXPECT_EXIT(
      {
        // A file where the codec folder must be.
        WriteWholeFile(environment_.path("blocked"), "file");
        environment_.set("TARN_MEDIA_SERVER_CODEC_DIR", environment_.path("blocked/codecs"));
        const auto decision = Decide(Item("3"), tv_);
        const bool logged = log_.text().find("MDE: media decision for /library/metadata/3 failed: ") !=
                            std::string::npos;
        std::_Exit(!decision && logged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The shipped Generic profile gives a DLNA television what it needs for the
// common kinds of files.
TEST_F(MediaDecisionTest, GenericProfileForCommonFiles) {
  // Set before GetSystemProfilesDirectory is called on the next line, so that the profile is
  // looked up under the resources of the source tree.
  environment_.set("TARN_MEDIA_SERVER_RESOURCES", TMS_RESOURCES_SOURCE_DIR);
  const auto generic = LoadProfile(GetSystemProfilesDirectory() + "/Generic.xml");
  ASSERT_TRUE(generic);
  struct Expected {
    const char* ratingKey;
    int32_t general;
  };
  // H.264/AAC MP4, MP3, FLAC and JPEG play as they are.
  for (const Expected& e : {Expected{"1", kDecisionDirectPlay}, Expected{"11", kDecisionDirectPlay},
                            Expected{"12", kDecisionDirectPlay}, Expected{"14", kDecisionDirectPlay}}) {
    const auto decision = Decide(Item(e.ratingKey), generic);
    ASSERT_TRUE(decision) << e.ratingKey << log_.text();
    EXPECT_EQ(decision->generalReason.code, e.general) << e.ratingKey << " " << Text(decision->directPlayReason);
  }
  // An MKV with 4K 10-bit HEVC and DTS becomes H.264 in MPEG-TS with AAC or
  // AC-3.
  const auto mkv = Decide(Item("3"), generic);
  // The same item that ConversionConvertsVideoAndAudio decides with tv_profile.xml, here with the
  // shipped profile.
  ASSERT_TRUE(mkv) << log_.text();
  EXPECT_EQ(mkv->generalReason.code, kDecisionTranscode) << Text(mkv->transcodeReason);
  const MediaPartDecisionInfo& part = *mkv->chosenMedia->chosenPart;
  // The targets are tested along with the streams because the checks below read through both.
  ASSERT_TRUE(part.videoDecision && part.videoDecision->target && part.audioDecision &&
              part.audioDecision->target);
  EXPECT_EQ(part.videoDecision->target->container, "mpegts");
  EXPECT_EQ(part.videoDecision->target->videoCodec, "h264");
  EXPECT_LE(part.videoDecision->height, 1080);
  const std::string audio = part.audioDecision->target->audioCodec;
  EXPECT_TRUE(audio == "aac" || audio == "ac3") << audio;
  // An MKV with H.264 and AAC only changes its container.
  const auto remux = Decide(Item("2"), generic);
  ASSERT_TRUE(remux);
  // Only the video stream is checked here; RemuxCopiesTheStreamsIntoTheTargetContainer checks both
  // streams of this item with the other profile.
  EXPECT_EQ(remux->chosenMedia->chosenPart->videoDecision->decision, Decision::kCopy);
}

}  // namespace

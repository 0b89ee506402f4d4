/*
 * Calls getDisplayTexts and compares the labels, summaries and choice lists it fills in with
 * expected ids, wordings and counts. Each test passes a DisplayTexts through fill(), which hands
 * its three maps to the store by reference, so what they already hold affects the outcome: a
 * second call replaces texts but lengthens static lists. The fake GPU list, the stored update
 * channel and the locale of the request are the other inputs, and the tests vary them one at a
 * time. For translation, WriteCatalogue builds a message file on disk, which must exist before a
 * locale is generated from it.
 */
#include "preferences/Preferences.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/locale/generator.hpp>
#include <gtest/gtest.h>

#include "foundation/gpu/GpuInfo.h"
#include "preferences/PreferenceRequest.h"
#include "support/FakeGpuDevices.h"
#include "support/LogCapture.h"
#include "support/MemoryPreferences.h"
#include "support/TempEnvironment.h"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The ids that have labels, summaries and allowed values, as documented.
const std::vector<std::string> kLabelIds = {
    "FriendlyName", "sendCrashReports", "FSEventLibraryUpdatesEnabled", "FSEventLibraryPartialScanEnabled",
    "ScheduledLibraryUpdatesEnabled", "ScheduledLibraryUpdateInterval", "autoEmptyTrash", "watchMusicSections",
    "allowMediaDeletion", "OnDeckWindow", "OnDeckLimit", "OnDeckIncludePremieres", "PopularInLibrariesWindow",
    "LibraryVideoPlayedThreshold", "LibraryVideoPlayedAtBehaviour", "SmartShuffleMusic", "MusicSeparateAlbumTypes",
    "MarkerSource", "GenerateBIFBehavior", "GenerateBIFFrameInterval", "GenerateIntroMarkerBehavior",
    "GenerateCreditsMarkerBehavior", "GenerateAdMarkerBehavior", "GenerateChapterThumbBehavior",
    "LoudnessAnalysisBehavior", "MusicAnalysisBehavior", "LocationVisibility", "DatabaseCacheSize",
    "CinemaTrailersType", "CinemaTrailersFromLibrary", "CinemaTrailersFromTheater", "CinemaTrailersFromBluRay",
    "CinemaTrailersIncludeEnglish", "CinemaTrailersPrerollID", "GlobalMusicVideoPath", "AllowLegacyAgents",
    "MachineIdentifier", "ConfigurationUrl", "AcceptedEULA", "LanguageInCloud", "ArticleStrings",
    "TranscoderVideoResolutionLimit", "IPNetworkType", "secureConnections", "customCertificatePath",
    "customCertificateKey", "customCertificateDomain", "PreferredNetworkInterface", "DisableTLSv1_0", "GdmEnabled",
    "PublishServerOnTarnOnlineKey", "TranscoderQuality", "TranscoderHEVCEncodingMode", "TranscoderHEVCOptimize",
    "TranscoderToneMapping", "TranscoderToneMappingAgorithm", "TranscoderTMSaturation", "TranscoderTMContrast",
    "TranscoderTMBrightness", "SegmentedTranscoderTimeout", "TranscoderTempDirectory", "DownloadsTempDirectory",
    "TranscoderDefaultDuration", "TranscoderPruneBuffer", "TranscoderThrottleBuffer", "HardwareAcceleratedCodecs",
    "HardwareAcceleratedEncoders", "PluginsLaunchTimeout", "TranscoderCanOnlyRemuxVideo", "DlnaEnabled",
    "DlnaPlatinumLoggingLevel", "DlnaClientPreferences", "DlnaReportTimeline", "DlnaDefaultProtocolInfo",
    "DlnaDeviceDiscoveryInterval", "DlnaAnnouncementLeaseTime", "DlnaDescriptionIcons",
    "BackgroundTranscodeLowPriority", "ScannerLowPriority", "TranscoderH264BackgroundPreset", "HardwareDevicePath",
    "WanPerStreamMaxUploadRate", "WanTotalMaxUploadRate", "WanPerUserStreamCount", "OptimizerTranscodeCountLimit",
    "LanNetworksBandwidth", "MinutesAllowedPaused", "TreatWanIpAsLocal", "RelayEnabled", "LogNumFiles", "logDebug",
    "LogVerbose", "LogTokensForDebug", "LogMemoryUse", "customConnections", "allowedNetworks", "WebHooksEnabled",
    "PushNotificationsEnabled", "ButlerStartHour", "ButlerEndHour", "ButlerTaskBackupDatabase",
    "ButlerDatabaseBackupPath", "ButlerTaskOptimizeDatabase", "ButlerTaskCleanOldBundles",
    "ButlerTaskCleanOldCacheFiles", "ButlerTaskRefreshLocalMedia", "ButlerTaskRefreshLibraries",
    "ButlerTaskUpgradeMediaAnalysis", "ButlerTaskRefreshPeriodicMetadata", "ButlerTaskDeepMediaAnalysis",
    "ButlerTaskGarbageCollectBlobs", "ButlerTaskRefreshEpgGuides", "TarnOnlineEnvironment",
    "AugmentationProviderEnvironment", "DiagnosticsPath", "DiagnosticsMode", "ButlerUpdateChannel"};

// Not every labelled id has a summary: autoEmptyTrash and customCertificateKey, for example, are
// in the label list but not here. An id that gains a summary must be added here, and the count in
// the first test raised with it.
const std::vector<std::string> kSummaryIds = {
    "FriendlyName", "sendCrashReports", "FSEventLibraryUpdatesEnabled", "FSEventLibraryPartialScanEnabled",
    "watchMusicSections", "allowMediaDeletion", "OnDeckWindow", "OnDeckLimit", "OnDeckIncludePremieres",
    "PopularInLibrariesWindow", "LibraryVideoPlayedThreshold", "LibraryVideoPlayedAtBehaviour", "SmartShuffleMusic",
    "MusicSeparateAlbumTypes", "MarkerSource", "GenerateBIFBehavior", "GenerateBIFFrameInterval",
    "GenerateIntroMarkerBehavior", "GenerateCreditsMarkerBehavior", "GenerateAdMarkerBehavior",
    "GenerateChapterThumbBehavior", "LoudnessAnalysisBehavior", "MusicAnalysisBehavior", "LocationVisibility",
    "DatabaseCacheSize", "CinemaTrailersFromTheater", "CinemaTrailersFromBluRay", "CinemaTrailersPrerollID",
    "GlobalMusicVideoPath", "AllowLegacyAgents", "IPNetworkType", "secureConnections", "customCertificatePath",
    "customCertificateDomain", "PreferredNetworkInterface", "DisableTLSv1_0", "GdmEnabled",
    "PublishServerOnTarnOnlineKey", "TranscoderQuality", "TranscoderHEVCEncodingMode", "TranscoderHEVCOptimize",
    "TranscoderToneMapping", "TranscoderToneMappingAgorithm", "TranscoderTMSaturation", "TranscoderTMContrast",
    "TranscoderTMBrightness", "SegmentedTranscoderTimeout", "TranscoderTempDirectory", "DownloadsTempDirectory",
    "TranscoderDefaultDuration", "TranscoderPruneBuffer", "TranscoderThrottleBuffer", "HardwareAcceleratedCodecs",
    "HardwareAcceleratedEncoders", "TranscoderCanOnlyRemuxVideo", "DlnaEnabled", "DlnaClientPreferences",
    "DlnaReportTimeline", "DlnaDefaultProtocolInfo", "DlnaDeviceDiscoveryInterval", "DlnaAnnouncementLeaseTime",
    "DlnaDescriptionIcons", "TranscoderH264BackgroundPreset", "HardwareDevicePath", "WanPerStreamMaxUploadRate",
    "WanTotalMaxUploadRate", "WanPerUserStreamCount", "OptimizerTranscodeCountLimit", "LanNetworksBandwidth",
    "MinutesAllowedPaused", "TreatWanIpAsLocal", "RelayEnabled", "logDebug", "LogVerbose", "LogTokensForDebug",
    "LogMemoryUse", "customConnections", "allowedNetworks", "WebHooksEnabled", "PushNotificationsEnabled",
    "ButlerStartHour", "ButlerEndHour", "ButlerDatabaseBackupPath", "TarnOnlineEnvironment",
    "AugmentationProviderEnvironment", "DiagnosticsPath", "DiagnosticsMode"};

// TranscoderLogLevel and TranscoderSessionLogLevel appear only in this list: they have choices but
// neither label nor summary. The three lists are therefore compared separately, and none can be
// derived from another.
const std::vector<std::string> kEnumIds = {
    "ScheduledLibraryUpdateInterval", "LibraryVideoPlayedThreshold", "LibraryVideoPlayedAtBehaviour",
    "MusicSeparateAlbumTypes", "MarkerSource", "GenerateBIFBehavior", "GenerateIntroMarkerBehavior",
    "GenerateCreditsMarkerBehavior", "GenerateAdMarkerBehavior", "GenerateChapterThumbBehavior",
    "LoudnessAnalysisBehavior", "MusicAnalysisBehavior", "LocationVisibility", "CinemaTrailersType", "IPNetworkType",
    "secureConnections", "TranscoderQuality", "TranscoderLogLevel", "TranscoderSessionLogLevel",
    "TranscoderHEVCEncodingMode", "TranscoderToneMappingAgorithm", "DlnaPlatinumLoggingLevel",
    "TranscoderH264BackgroundPreset", "HardwareDevicePath", "WanPerStreamMaxUploadRate", "WanPerUserStreamCount",
    "OptimizerTranscodeCountLimit", "ButlerStartHour", "ButlerEndHour", "TarnOnlineEnvironment",
    "AugmentationProviderEnvironment", "ButlerUpdateChannel"};

// Reduces a map to its ids so that it can be compared with a list regardless of order. The set
// also drops repeats, so an id typed twice in a list would go unnoticed.
template <typename Map>
std::set<std::string> KeysOf(const Map& map) {
  std::set<std::string> keys;
  for (const auto& [key, value] : map) keys.insert(key);
  return keys;
}

// The adjacent literals join into one line that includes the level and category, so a change to
// either fails the first test. Tests that expect no warning search for a shorter part of it, which
// also catches a differently prefixed message.
constexpr const char* kNoChannelWarning =
    "WARN - [Preferences] No update channels loaded, so showing the previously-selected channel, labelled 'unknown' "
    "since we don't really know the name.";

// Groups the three output maps so that a test can fill them, copy them as a snapshot, or put
// entries in before the call.
struct DisplayTexts {
  PreferenceTexts labels;
  PreferenceTexts summaries;
  PreferenceEnumEntries entries;
};

class PreferenceDisplayTextsTest : public ::testing::Test {
 protected:
  // Starts each test without GPUs, so the HardwareDevicePath choices do not depend on the machine,
  // and devices installed by one test do not reach the next.
  void SetUp() override { InstallFakeGpus({}); }

  // Clears nothing first: callers that want a fresh result pass a new DisplayTexts, while others
  // rely on the earlier content. The default request is the one the tests expect English texts
  // from.
  void fill(DisplayTexts& texts, const PreferenceRequest& request = {}) const {
    store_.getDisplayTexts(request, texts.labels, texts.summaries, texts.entries);
  }

  // Starts empty for each test, since the fixture is built anew. A stored ButlerUpdateChannel
  // becomes the id of the fallback choice; with nothing stored that id is empty.
  MemoryPreferences store_;
};

// Compares the ids in both directions, so an extra id fails as well as a missing one. The literal
// sizes catch an id dropped from both the code and its list, which the set comparison would
// accept.
TEST_F(PreferenceDisplayTextsTest, EveryDocumentedIdHasItsTextsAndNoOtherHas) {
  const LogCapture log;
  DisplayTexts texts;
  fill(texts);
  EXPECT_EQ(KeysOf(texts.labels), std::set<std::string>(kLabelIds.begin(), kLabelIds.end()));
  EXPECT_EQ(KeysOf(texts.summaries), std::set<std::string>(kSummaryIds.begin(), kSummaryIds.end()));
  EXPECT_EQ(KeysOf(texts.entries), std::set<std::string>(kEnumIds.begin(), kEnumIds.end()));
  EXPECT_EQ(texts.labels.size(), 117u);
  EXPECT_EQ(texts.summaries.size(), 87u);
  EXPECT_EQ(texts.entries.size(), 32u);
  for (const auto& [id, label] : texts.labels) EXPECT_FALSE(label.empty()) << id;
  for (const auto& [id, summary] : texts.summaries) EXPECT_FALSE(summary.empty()) << id;

  // Looked up only after the sizes are checked, because [] adds a missing id with an empty list
  // and would change the count.
  EXPECT_EQ(texts.entries["ButlerUpdateChannel"], (Entries{{"", "unknown"}}));
  EXPECT_EQ(log.count(kNoChannelWarning), 1u) << log.text();
}

TEST_F(PreferenceDisplayTextsTest, QuotedTextsAndChoices) {
  DisplayTexts texts;
  fill(texts);
  EXPECT_EQ(texts.labels["HardwareDevicePath"], "Hardware transcoding device");
  EXPECT_EQ(texts.summaries["HardwareDevicePath"], "The GPU or other hardware device that will be used for transcoding");
  EXPECT_EQ(texts.summaries["DlnaEnabled"],
            "This allows the server to stream media to DLNA (Digital Living Network Alliance) devices.");
  EXPECT_EQ(texts.labels["ButlerTaskGarbageCollectBlobs"], "Perform cleanup on blobs database");
  EXPECT_EQ(texts.entries["LocationVisibility"], (Entries{{"1", "admin only"}, {"2", "everyone"}}));
  // Entries is a vector, so the order of the choices is part of the expectation: here "1" comes
  // before "0".
  EXPECT_EQ(texts.entries["secureConnections"], (Entries{{"1", "Preferred"}, {"0", "Required"}}));
  // These choices carry a value but an empty display text. The emptiness checks in the first test
  // cover labels and summaries only, so this is allowed.
  EXPECT_EQ(texts.entries["TranscoderLogLevel"],
            (Entries{{"quiet", ""}, {"panic", ""}, {"fatal", ""}, {"error", ""}, {"warning", ""}, {"info", ""},
                     {"verbose", ""}, {"debug", ""}}));
  EXPECT_EQ(texts.entries["TarnOnlineEnvironment"].front(),
            std::make_pair(std::string("online.tarn.invalid"), std::string("online.tarn.invalid")));
  EXPECT_EQ(texts.entries["TarnOnlineEnvironment"].size(), 5u);
  EXPECT_EQ(texts.entries["WanPerStreamMaxUploadRate"].size(), 15u);

  const Entries& counts = texts.entries["WanPerUserStreamCount"];
  // ASSERT rather than EXPECT, because a shorter list would make the index 20 below read past its
  // end. The values run from 0 to 20, which gives 21 entries, with 0 shown as "Unlimited".
  ASSERT_EQ(counts.size(), 21u);
  EXPECT_EQ(counts[0], std::make_pair(std::string("0"), std::string("Unlimited")));
  EXPECT_EQ(counts[20], std::make_pair(std::string("20"), std::string("20")));

  const Entries& hours = texts.entries["ButlerStartHour"];
  ASSERT_EQ(hours.size(), 24u);
  // The hour is not padded, and a three-byte UTF-8 character, not an ASCII colon, separates it
  // from the minutes. The literal is split after \x89 because a hex escape takes in all hex digits
  // that follow, so the zeros of "00" would become part of it.
  EXPECT_EQ(hours[0], std::make_pair(std::string("0"), std::string("0\xea\x9e\x89" "00")));
  EXPECT_EQ(hours[7].second, "7\xea\x9e\x89" "00");
  EXPECT_EQ(hours[23], std::make_pair(std::string("23"), std::string("23\xea\x9e\x89" "00")));
  EXPECT_EQ(texts.entries["ButlerEndHour"], hours);
}

// Labels and summaries are assigned by id, so repeating the call leaves them equal. Static choices
// are appended: the 24 start hours become 48. The update channel keeps its single entry, since the
// one left by the first call counts as supplied and suppresses both the fallback and its warning.
TEST_F(PreferenceDisplayTextsTest, SecondCallReplacesTextsAndAppendsStaticChoices) {
  DisplayTexts texts;
  fill(texts);
  const DisplayTexts first = texts;
  // Created after the first fill, so the warning expected from that call is not counted.
  const LogCapture log;
  fill(texts);
  EXPECT_EQ(texts.labels, first.labels);
  EXPECT_EQ(texts.summaries, first.summaries);
  EXPECT_EQ(texts.entries["MarkerSource"].size(), 2 * first.entries.at("MarkerSource").size());
  EXPECT_EQ(texts.entries["ButlerStartHour"].size(), 48u);
  EXPECT_EQ(texts.entries["ButlerUpdateChannel"], first.entries.at("ButlerUpdateChannel"));
  EXPECT_EQ(log.count("No update channels loaded"), 0u) << log.text();
}

// The stored id "beta" is shown as "unknown" when the list arrives empty. A list that arrives
// filled is kept as it is, even though "beta" is not among its ids "16" and "8", and nothing is
// logged.
TEST_F(PreferenceDisplayTextsTest, UpdateChannelShowsTheStoredChannelOnlyWhenNoneWasSupplied) {
  store_.setString("ButlerUpdateChannel", "beta");
  DisplayTexts texts;
  fill(texts);
  EXPECT_EQ(texts.entries["ButlerUpdateChannel"], (Entries{{"beta", "unknown"}}));

  DisplayTexts supplied;
  supplied.entries["ButlerUpdateChannel"] = {{"16", "Public"}, {"8", "Beta"}};
  const LogCapture log;
  fill(supplied);
  EXPECT_EQ(supplied.entries["ButlerUpdateChannel"], (Entries{{"16", "Public"}, {"8", "Beta"}}));
  EXPECT_EQ(log.count("No update channels loaded"), 0u) << log.text();
}

TEST_F(PreferenceDisplayTextsTest, HardwareDeviceChoicesComeFromTheGpuList) {
  DisplayTexts none;
  fill(none);
  EXPECT_EQ(none.entries["HardwareDevicePath"], (Entries{{"", "Auto"}}));

  // The second and third devices are identical in ids and address, to force a clash between their
  // choice values.
  InstallFakeGpus({FakePciDevice(0x8086, 0x3e92, 0, 2), FakePciDevice(0x10de, 0x1c82, 1),
                   FakePciDevice(0x10de, 0x1c82, 1)});
  DisplayTexts two;
  fill(two);
  // Each value is built as vendor:device@address in lower-case hex, so 0x8086, 0x3e92 on bus 0,
  // slot 2 gives "8086:3e92@0000:00:02.0". The repeated device gets "#2" to keep the values
  // distinct, while its display name stays the same. "Auto" comes first, then the devices in list
  // order.
  EXPECT_EQ(two.entries["HardwareDevicePath"],
            (Entries{{"", "Auto"},
                     {"8086:3e92@0000:00:02.0", "Intel CoffeeLake-S GT2 [UHD Graphics 630]"},
                     {"10de:1c82@0000:01:00.0", "NVIDIA GP107 [GeForce GTX 1050 Ti]"},
                     {"10de:1c82@0000:01:00.0#2", "NVIDIA GP107 [GeForce GTX 1050 Ti]"}}));
}

// Writes a GNU message catalogue (.mo) holding `messages` (English text to
// translation) and the UTF-8 header.
void WriteCatalogue(const std::filesystem::path& path, std::map<std::string, std::string> messages) {
  // The header is the translation of the empty string. The map is a by-value copy, so the caller's
  // messages stay unchanged, and its key order supplies the sorted originals that the format
  // requires for lookup.
  messages[""] = "Content-Type: text/plain; charset=UTF-8\n";
  const uint32_t count = static_cast<uint32_t>(messages.size());
  // The header is seven 32-bit words, 28 bytes, and each table record is a length and an offset, 8
  // bytes. With nine messages plus the header entry, count is 10: the tables start at 28 and 108,
  // and the strings at 188.
  const uint32_t originalsTable = 28;
  const uint32_t translationsTable = originalsTable + 8 * count;
  uint32_t offset = translationsTable + 8 * count;
  // The words are the format's magic number, revision, count, the two table positions, a hash
  // table size of 0 for no hash table, and its position. The last one takes offset before the
  // loops below advance it.
  std::vector<uint32_t> words = {0x950412de, 0, count, originalsTable, translationsTable, 0, offset};
  std::string strings;
  std::vector<uint32_t> originals;
  std::vector<uint32_t> translations;
  for (const auto& [english, translated] : messages) {
    // The recorded length leaves out the terminating NUL, but the offset steps over it. The empty
    // key sits at 188 with length 0, so the next one, "70%", starts at 189 and the one after it at
    // 193.
    originals.insert(originals.end(), {static_cast<uint32_t>(english.size()), offset});
    offset += static_cast<uint32_t>(english.size() + 1);
    // Appending the character '\0' stores the NUL; a "\0" string literal would append nothing and
    // shift the later strings away from their offsets.
    strings += english + '\0';
  }
  // A second pass over the same order, so record i of both tables belongs to the same message. The
  // offset carries on from the last original, and size() counts bytes, so "stündlich" has length
  // 10 in UTF-8, not 9.
  for (const auto& [english, translated] : messages) {
    translations.insert(translations.end(), {static_cast<uint32_t>(translated.size()), offset});
    offset += static_cast<uint32_t>(translated.size() + 1);
    strings += translated + '\0';
  }
  // The tables must follow the header in this order to land on the positions written in it.
  words.insert(words.end(), originals.begin(), originals.end());
  words.insert(words.end(), translations.begin(), translations.end());
  // Opening an ofstream does not create folders, so the locale path has to be there first.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  // With a count of 10 there are 7 + 20 + 20 = 47 words, 188 bytes, which is where the first
  // string offset points. The words are written in the machine's byte order, which a reader
  // recognises from the magic number.
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
  out << strings;
}

// The catalogue holds translations for literal texts too, so their staying English shows that they
// are not looked up; without those entries the check would pass either way.
TEST_F(PreferenceDisplayTextsTest, CatalogueTextsAreTranslatedAndLiteralTextsAreNot) {
  const TempEnvironment env;
  WriteCatalogue(env.path("locale/de_DE/LC_MESSAGES/tms.mo"),
                 {{"Friendly name", "Anzeigename"},
                  {"hourly", "stündlich"},
                  {"Auto", "Automatisch"},
                  {"Unlimited", "Unbegrenzt"},
                  {"unknown", "unbekannt"},
                  // Literal texts: present in the catalogue, never looked up.
                  {"70%", "70 %"},
                  {"Perform cleanup on blobs database", "Blob-Datenbank bereinigen"},
                  {"Media provider environment", "Umgebung des Medienanbieters"},
                  {"Production", "Produktion"}});
  // The folder and domain must match the path written above: locale, then de_DE/LC_MESSAGES, then
  // tms.mo. Both are set before a locale is generated, because the catalogue is loaded at that
  // point.
  boost::locale::generator generator;
  generator.add_messages_path(env.path("locale"));
  generator.add_messages_domain("tms");

  PreferenceRequest german;
  german.locale = generator("de_DE.UTF-8");
  DisplayTexts texts;
  fill(texts, german);
  EXPECT_EQ(texts.labels["FriendlyName"], "Anzeigename");
  EXPECT_EQ(texts.entries["ScheduledLibraryUpdateInterval"][2].second, "stündlich");
  EXPECT_EQ(texts.entries["HardwareDevicePath"], (Entries{{"", "Automatisch"}}));
  EXPECT_EQ(texts.entries["WanPerUserStreamCount"][0].second, "Unbegrenzt");
  // The fallback name is translated as well, though its id stays empty because nothing is stored.
  EXPECT_EQ(texts.entries["ButlerUpdateChannel"], (Entries{{"", "unbekannt"}}));
  // The catalogue offers "70 %" with a space, so the unspaced text proves that no lookup took
  // place.
  EXPECT_EQ(texts.entries["LibraryVideoPlayedThreshold"][0].second, "70%");
  EXPECT_EQ(texts.labels["ButlerTaskGarbageCollectBlobs"], "Perform cleanup on blobs database");
  EXPECT_EQ(texts.labels["AugmentationProviderEnvironment"], "Media provider environment");
  EXPECT_EQ(texts.entries["AugmentationProviderEnvironment"][0].second, "Production");
  // Untranslated catalogue texts stay English.
  EXPECT_EQ(texts.labels["DlnaEnabled"], "Enable the DLNA server");

  // A language without a catalogue gets the English texts.
  PreferenceRequest french;
  // The same generator is used, but its folder has no French catalogue. The locale is still
  // created, and the results are compared with those of a default request, so no English wording
  // is repeated here.
  french.locale = generator("fr_FR.UTF-8");
  DisplayTexts english;
  DisplayTexts frenchTexts;
  fill(english);
  fill(frenchTexts, french);
  EXPECT_EQ(frenchTexts.labels, english.labels);
  EXPECT_EQ(frenchTexts.summaries, english.summaries);
  EXPECT_EQ(frenchTexts.entries, english.entries);
}

}  // namespace

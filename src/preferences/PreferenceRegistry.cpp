/*
 * Fills a Preferences object with its fixed set of definitions and afterwards rewrites a few
 * stored values. RegisterPreferenceDefinitions walks a constant table from top to bottom and hands
 * each row to Register, which settles the flags, works out a computed default where the row asks
 * for one, and adds the definition. Row order is therefore behaviour: it decides what a computed
 * default can read and which rows know the hardware platform. MigratePreferenceValues has to run
 * after the table is registered, because Preferences::set refuses an id without a definition.
 */
#include "preferences/PreferenceRegistry.h"

#include <cstdint>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "foundation/files/AppPaths.h"
#include "foundation/system/HardwareCodecPlatform.h"
#include "preferences/Preferences.h"

namespace {

// Every entry is a protocolInfo of four ':'-separated fields: control points
// that read the list strictly drop any other entry.
constexpr const char* kDlnaDefaultProtocolInfo =
    "http-get:*:video/mpeg:*,http-get:*:video/mp4:*,http-get:*:video/vnd.dlna.mpeg-tts:*,"
    "http-get:*:video/avi:*,http-get:*:video/x-matroska:*,http-get:*:video/x-ms-wmv:*,"
    "http-get:*:video/wtv:*,http-get:*:audio/mpeg:*,http-get:*:audio/mp3:*,http-get:*:audio/mp4:*,"
    "http-get:*:audio/x-ms-wma:*,http-get:*:audio/wav:*,http-get:*:audio/L16:*,http-get:*:image/jpeg:*,"
    "http-get:*:image/png:*,http-get:*:image/gif:*,http-get:*:image/tiff:*";

// Text defaults worked out while registering.
enum class Computed {
  OnlineUrl,          // "https://" + the built-in online environment host
  DatabasesFolder,    // GetDatabasesDirectory(), created
  BifBehavior,        // from the two index-file switches stored before it
  DiagnosticsFolder,  // GetDiagnosticsDirectory(), created
};

// A row's default; the alternative held gives the definition's type.
using RowDefault = std::variant<const char*, bool, int32_t, double, Computed>;

// How a definition is filtered when preferences are listed. Register looks at this only for rows
// with a literal default, so a row with a Computed default has to stay Unfiltered; another value
// there would be ignored.
enum class Listing {
  Unfiltered,    // no predicate
  Never,         // an advanced definition that is never listed
  HevcOptimize,  // listed as TranscoderHEVCEncodingMode allows
};

// Marks a row without a separate value for hardware-codec platforms. Zero could not play this
// part, because 0 is a real flags value that many rows use.
constexpr int32_t kSameFlags = -1;

struct Row {
  const char* id;
  // The way the literal is written picks the alternative: 16 is an int32_t, 16.0 a double, "3" a
  // text. Dropping the ".0" from TranscoderTMBrightness would register an integer definition, and
  // Preferences::set would then throw for a text such as "10.5".
  RowDefault defaultValue;
  uint32_t flags;
  const char* group;
  Listing listing = Listing::Unfiltered;
  // Replaces flags as a whole instead of adding to them: TranscoderQuality has 0 in general and 4
  // on such a platform. Takes effect only from the row at kHardwareProbeRow onwards.
  int32_t hardwarePlatformFlags = kSameFlags;  // flags on a hardware-codec platform
};

// One row per definition: id, default (its kind gives the type), flags,
// group, listing, flags on a hardware-codec platform. Registration order
// matters: listings follow it, and a computed default may read definitions
// registered before it.
constexpr Row kDefinitionRows[] = {
    {"FriendlyName", "", 0, "general"},
    {"sendCrashReports", true, 0, "general"},
    {"FSEventLibraryUpdatesEnabled", false, 0, "library"},
    {"FSEventLibraryPartialScanEnabled", false, 2, "library"},
    {"watchMusicSections", false, 2, "library"},
    {"ScheduledLibraryUpdatesEnabled", false, 0, "library"},
    {"ScheduledLibraryUpdateInterval", 3600, 0, "library"},
    {"autoEmptyTrash", true, 0, "library"},
    {"allowMediaDeletion", true, 2, "library"},
    {"allowMediaDeletionLanOnly", false, 4, "library"},
    {"OnDeckWindow", 16, 2, "library"},
    {"OnDeckLimit", 40, 2, "library"},
    {"OnDeckIncludePremieres", true, 2, "library"},
    {"PopularInLibrariesWindow", 4, 2, "library"},
    {"LibraryVideoPlayedThreshold", 90, 2, "library"},
    {"LibraryVideoPlayedAtBehaviour", "3", 2, "library"},
    {"SmartShuffleMusic", true, 2, "library"},
    {"MusicSeparateAlbumTypes", "enabled", 2, "library"},
    {"LibraryDefaultVisibility", 0, 4, "library"},
    {"CinemaTrailersType", 1, 0, "extras"},
    {"CinemaTrailersFromLibrary", true, 0, "extras"},
    {"CinemaTrailersFromTheater", false, 0, "extras"},
    {"CinemaTrailersFromBluRay", false, 0, "extras"},
    {"CinemaTrailersIncludeEnglish", true, 0, "extras"},
    {"CinemaTrailersPrerollID", "", 2, "extras"},
    {"GlobalMusicVideoPath", "", 2, "extras"},
    {"GlobalMusicVideoPathMigrated", false, 1, ""},
    {"AllowLegacyAgents", false, 2, "library"},
    {"MachineIdentifier", "", 4, ""},
    {"AllowHighOutputBitrates", true, 4, ""},
    {"ConfigurationUrl", "/web", 4, "network"},
    {"AnonymousMachineIdentifier", "", 1, ""},
    {"ProcessedMachineIdentifier", "", 1, ""},
    {"OldestPreviousVersion", "", 1, ""},
    {"AcceptedEULA", false, 4, ""},
    {"LanguageInCloud", false, 4, ""},
    {"ArticleStrings", "the,das,der,a,an,el,la", 4, ""},
    {"TranscoderVideoResolutionLimit", "0x0", 4, ""},
    {"TranscoderPhotoFileSizeLimitMiB", 100, 4, ""},
    {"EnableIPv6", true, 4, "network"},
    {"IPNetworkType", "dualstack", 2, "network"},
    {"secureConnections", 1, 18, "network"},
    {"customCertificatePath", "", 2, "network"},
    {"customCertificateKey", "", 2, "network"},
    {"customCertificateDomain", "", 2, "network"},
    {"PreferredNetworkInterface", "", 2, "network"},
    {"DisableTLSv1_0", false, 2, "network"},
    {"TLSKeyLogPath", "", 1, "network"},
    {"allowedHttpOrigins", "", 4, "network"},
    {"requestLimitsScale", 1.0, 4, "network"},
    {"GdmEnabled", true, 0, "network"},
    {"PublishServerOnTarnOnlineKey", false, 4, ""},
    {"TarnOnlineMail", "", 4, ""},
    {"TarnOnlineToken", "", 1, ""},
    {"TarnOnlineHome", false, 1, ""},
    {"TarnOnlineUsername", "", 1, ""},
    {"TarnOnlineUrl", Computed::OnlineUrl, 4, ""},
    {"TarnWebDesktopUrl", "https://app.tarn.invalid/desktop", 4, ""},
    {"TarnWebAuthUrl", "https://app.tarn.invalid/auth", 4, ""},
    {"EnablePinAuth", false, 4, ""},
    {"ManualPortMappingMode", false, 4, ""},
    {"ManualPortMappingPort", 32400, 4, ""},
    {"LastAutomaticMappedPort", 0, 4, ""},
    {"PushNotificationsEnabled", false, 0, "general"},
    {"TranscoderQuality", 0, 0, "transcoder", Listing::Unfiltered, 4},
    {"SegmentedTranscoderTimeout", 20, 4, "transcoder"},
    {"TranscoderTempDirectory", "", 2, "transcoder"},
    {"DownloadsTempDirectory", "", 2, "transcoder"},
    {"TranscoderDefaultDuration", 120, 4, "transcoder"},
    {"TranscoderThrottleBuffer", 60, 2, "transcoder"},
    {"TranscoderPruneBuffer", 300, 4, "transcoder"},
    {"TranscoderLivePruneBuffer", 5400, 4, "transcoder"},
    {"TranscoderH264Preset", "veryfast", 4, "transcoder"},
    {"TranscoderH264BackgroundPreset", "veryfast", 2, "transcoder", Listing::Unfiltered, 4},
    {"TranscoderH264Options", "", 4, "transcoder"},
    {"TranscoderH264OptionsOverride", "", 4, "transcoder"},
    {"TranscoderH264MinimumCRF", 16.0, 4, "transcoder"},
    {"TranscoderLogLevel", "error", 4, "transcoder"},
    {"TranscoderSessionLogLevel", "quiet", 4, "transcoder"},
    {"TranscoderToneMapping", true, 2, "transcoder"},
    {"TranscoderToneMappingAgorithm", "hable", 2, "transcoder", Listing::Never},
    {"TranscoderTMSaturation", 1.1, 2, "transcoder", Listing::Never},
    {"TranscoderTMContrast", 1.2, 2, "transcoder", Listing::Never},
    {"TranscoderTMBrightness", 10.0, 2, "transcoder", Listing::Never},
    {"TranscoderInputTracing", false, 4, "transcoder"},
    {"TranscoderPersistSessionDirs", false, 4, "transcoder"},
    {"TranscoderCanOnlyRemuxVideo", false, 2, "transcoder"},
    {"HardwareAcceleratedCodecs", true, 0, "transcoder"},
    {"HardwareAcceleratedEncoders", true, 2, "transcoder", Listing::Never},
    {"TranscoderHEVCEncoding", false, 4, "transcoder"},
    {"TranscoderHEVCEncodingMode", "hevc-sources", 2, "transcoder", Listing::Never},
    {"TranscoderHEVCOptimize", true, 2, "transcoder", Listing::HevcOptimize},
    {"SystemAudioCodecs", true, 4, "transcoder"},
    {"HardwareDevicePath", "", 2, "transcoder", Listing::Never},
    {"VaapiDriver", "", 4, "transcoder"},
    {"VaapiKernelDriver", "", 4, "transcoder"},
    {"CLDriver", "", 4, "transcoder"},
    {"omxdecExtraOutBufs", 0, 4, "transcoder"},
    {"PluginsLaunchTimeout", 180, 4, "channels"},
    {"DlnaEnabled", false, 0, "dlna"},
    {"DlnaPlatinumLoggingLevel", "OFF", 4, "dlna"},
    {"DlnaClientPreferences", "", 2, "dlna"},
    {"DlnaReportTimeline", true, 2, "dlna"},
    {"DlnaDefaultProtocolInfo", kDlnaDefaultProtocolInfo, 2, "dlna"},
    {"DlnaDeviceDiscoveryInterval", 60, 2, "dlna"},
    {"DlnaAnnouncementLeaseTime", 1800, 2, "dlna"},
    {"DlnaDescriptionIcons", "png,jpeg;260x260,120x120,48x48", 2, "dlna"},
    {"SyncMyTarnLoginGCDeferral", 14400, 4, ""},
    {"SyncPagingItemsLimit", 100, 4, ""},
    {"BackgroundQueueIdlePaused", false, 4, ""},
    {"BackgroundQueueIdleInterval", 120, 5, ""},
    {"BackgroundQueueGCInterval", 43200, 5, ""},
    {"BackgroundTranscodeLowPriority", true, 5, "transcoder"},
    {"ScannerLowPriority", false, 2, "library"},
    {"WanPerStreamMaxUploadRate", 0, 4, ""},
    {"WanTotalMaxUploadRate", 0, 4, ""},
    {"WanPerUserStreamCount", 0, 2, "network"},
    {"LanNetworksBandwidth", "", 2, "network"},
    {"MinutesAllowedPaused", 0, 2, "network"},
    {"forceAutoAdjustQuality", false, 4, ""},
    {"EnableABRDebugOverlay", false, 4, ""},
    {"ABRKeepOldTranscodes", false, 4, ""},
    {"ForceABRDisabled", false, 4, ""},
    {"TreatWanIpAsLocal", true, 2, "network"},
    {"RelayEnabled", true, 2, "network"},
    {"TranscodeCountLimit", 0, 4, "transcoder"},
    {"OptimizerTranscodeCountLimit", 1, 0, "transcoder"},
    {"logDebug", true, 2, "general"},
    {"LogVerbose", false, 2, "general"},
    {"LogNumFiles", 5, 1, ""},
    {"LogTokensForDebug", false, 4, ""},
    {"LogMemoryUse", false, 4, ""},
    {"LogSynchronous", false, 4, ""},
    {"MinimumProgressTime", 60000, 4, "general"},
    {"customConnections", "", 2, "network"},
    {"allowedNetworks", "", 2, "network"},
    {"WebHooksEnabled", true, 2, "network"},
    {"ButlerStartHour", 2, 0, "butler"},
    {"ButlerEndHour", 5, 0, "butler"},
    {"ButlerTaskBackupDatabase", true, 0, "butler"},
    {"ButlerDatabaseBackupPath", Computed::DatabasesFolder, 2, "butler"},
    {"ButlerTaskOptimizeDatabase", true, 0, "butler"},
    {"ButlerTaskCleanOldBundles", true, 0, "butler"},
    {"ButlerTaskCleanOldCacheFiles", true, 0, "butler"},
    {"ButlerTaskRefreshLocalMedia", true, 0, "butler"},
    {"ButlerTaskRefreshLibraries", false, 0, "butler"},
    {"ButlerTaskUpgradeMediaAnalysis", true, 0, "butler"},
    {"ButlerTaskRefreshPeriodicMetadata", true, 0, "butler"},
    {"ButlerTaskDeepMediaAnalysis", true, 0, "butler"},
    {"ButlerTaskGarbageCollectBlobs", true, 4, "butler"},
    {"ButlerTaskRefreshEpgGuides", true, 4, "butler"},
    {"GenerateIndexFilesDuringAnalysis", false, 4, ""},
    {"ButlerTaskGenerateMediaIndexFiles", false, 4, ""},
    {"GenerateBIFKeyframesOnly", true, 4, ""},
    {"MarkerSource", "any", 2, "library"},
    {"GenerateBIFBehavior", Computed::BifBehavior, 0, "library"},
    {"GenerateBIFFrameInterval", 2, 4, "library"},
    {"GenerateIntroMarkerBehavior", "asap", 0, "library"},
    {"GenerateCreditsMarkerBehavior", "asap", 0, "library"},
    {"GenerateAdMarkerBehavior", "scheduled", 0, "library"},
    {"GenerateChapterThumbBehavior", "scheduled", 0, "library"},
    {"LoudnessAnalysisBehavior", "scheduled", 0, "library"},
    {"LongRunningJobThreads", 0, 4, ""},
    {"LoudnessAnalysisThreads", 0, 4, ""},
    {"LoudnessReplayGainStyle", false, 4, ""},
    {"RadioTopTracksPerAlbum", 3, 4, ""},
    {"RadioDaysSinceLastPlayed", 2, 4, ""},
    {"RadioDirectoryThreshold", 15, 4, ""},
    {"RadioDirectoryLimit", 50, 4, ""},
    {"LocationVisibility", 1, 0, "library"},
    {"DatabaseCacheSize", 40, 2, "library"},
    {"CertificateVersion", 2, 4, ""},
    {"CertificateUUID", "", 4, ""},
    {"LyricFindTerritory", "", 1, ""},
    {"AutoTagIndexThreshold", 8000, 1, ""},
    {"AutoTagIndexSearchThreshold", 9500, 1, ""},
    {"MetricsEpoch", 0, 1, ""},
    {"PubSubServer", "pubsub.tarn.invalid", 5, ""},
    {"PubSubServerPing", 100000.0, 5, ""},
    {"PubSubServerRegion", "", 5, ""},
    {"allowLocalhostOnly", false, 5, ""},
    {"enableLocalSecurity", -1, 4, ""},
    {"TunerServicePort", 32600, 5, ""},
    {"UniveralMetadataProviderUrl", "https://metadata.tarn.invalid", 5, ""},
    {"MetadataProviderUrl", "https://provider.metadata.tarn.invalid", 5, ""},
    {"EyeQUser", "", 4, ""},
    {"DvrShowUnsupportedDevices", false, 4, ""},
    {"DvrComskipRemoveIntermediates", true, 4, ""},
    {"DvrComskipKeepOriginal", false, 4, ""},
    {"SubtitlesPersistIfAdmin", false, 4, ""},
    {"DvrIncrementalEpgLoader", false, 4, ""},
    {"EpgUseSelectedProvider", "", 4, ""},
    {"MetadataUseDevProvider", false, 4, ""},
    {"SyncMPRootDirectoryOverride", "", 4, ""},
    {"MediaServerManagerAllowHttp", false, 4, ""},
    {"AugmentationProviderEnvironment", "prod", 2, "general"},
    {"TarnOnlineEnvironment", kOnlineEnvironmentHost, 2, "general"},
    {"DiagnosticsPath", Computed::DiagnosticsFolder, 2, "general"},
    {"DiagnosticsMode", false, 2, "general"},
    {"MergedRecentlyAdded", false, 4, ""},
    {"EnableDatabaseTrace", false, 4, ""},
    {"ButlerTaskUpgradeDatabase", false, 4, ""},
};

// IsHardwareCodecPlatform() is asked just before this row (secureConnections).
constexpr size_t kHardwareProbeRow = 41;

// Returns the text for a Computed default. Register calls it while the table is still being
// walked, so a case may rely only on definitions from earlier rows.
std::string ComputeDefault(Computed computed, const Preferences& preferences) {
  switch (computed) {
    case Computed::OnlineUrl:
      // Built from the constant host, not from the TarnOnlineEnvironment preference, so choosing
      // another environment leaves this default as it is.
      return fmt::format("https://{}", kOnlineEnvironmentHost);
    case Computed::DatabasesFolder:
      return GetDatabasesDirectory();
    case Computed::BifBehavior:
      // The first switch wins: with both on the result is "asap", with only the second on
      // "scheduled", with neither "never". Both rows must stay above GenerateBIFBehavior in the
      // table; below it, getBool would find no definition and fall back to false, missing a
      // default changed by an override.
      if (preferences.getBool("GenerateIndexFilesDuringAnalysis")) return "asap";
      if (preferences.getBool("ButlerTaskGenerateMediaIndexFiles")) return "scheduled";
      return "never";
    case Computed::DiagnosticsFolder:
      return GetDiagnosticsDirectory();
  }
  return {};
}

// Turns a row's Listing into the test that listPreferences runs each time it considers the
// definition. An empty predicate hides nothing; one that returns false also makes validateRequest
// reject a parameter with that id, while Preferences::set does not ask it.
ListingPredicate MakePredicate(Listing listing, const Preferences& preferences) {
  switch (listing) {
    case Listing::Unfiltered:
      return {};
    case Listing::Never:
      return [] { return false; };
    case Listing::HevcOptimize:
      // Captures the Preferences object by reference and looks the mode up at listing time, not at
      // registration. The predicate must therefore not be called once that object is gone, even if
      // a shared definition from an earlier listing is still held.
      return [&preferences] {
        const std::shared_ptr<Preference> mode = preferences.getPreference("TranscoderHEVCEncodingMode");
        // The mode's own listing comes first: when its predicate says no, this definition is
        // hidden too, before the value is looked at. With Listing::Never on the mode's row that is
        // the outcome for every mode value. An empty predicate is skipped, as it means no filter.
        if (mode && mode->listingPredicate() && !mode->listingPredicate()()) return false;
        return preferences.getString("TranscoderHEVCEncodingMode") != "never";
      };
  }
  return {};
}

// Adds one definition. Nothing here checks for a repeated id, so keeping ids unique is up to the
// table.
void Register(Preferences& preferences, const Row& row, bool hardwarePlatform) {
  // The mark is compared before the cast, because as an unsigned value it would become 4294967295,
  // every bit set. Example: TranscoderH264BackgroundPreset gets 4 when hardwarePlatform is true
  // and 2 otherwise; FriendlyName gets 0 either way.
  const auto flags = static_cast<PreferenceFlags>(
      hardwarePlatform && row.hardwarePlatformFlags != kSameFlags ? static_cast<uint32_t>(row.hardwarePlatformFlags)
                                                                  : row.flags);
  // The lambda is instantiated once per alternative, so each literal is passed on with its own C++
  // type. Taking value by copy keeps decltype(value) free of const and reference; with auto& the
  // comparison with Computed would fail and the enumerator itself would be passed on as the
  // default.
  std::visit(
      [&](auto value) {
        if constexpr (std::is_same_v<decltype(value), Computed>) {
          // This text is a local, so the pointer passed on is valid only until the branch ends,
          // unlike the literals on the other paths, which live as long as the program.
          const std::string text = ComputeDefault(value, preferences);
          preferences.addPreference(row.id, text.c_str(), flags, row.group);
        } else if (row.listing == Listing::Unfiltered) {
          preferences.addPreference(row.id, value, flags, row.group);
        } else {
          // No flags are passed on this path, so neither flags column of the row reaches the
          // definition. The rows that come here all have 2 and no platform value; a different
          // number there would change nothing.
          preferences.addPreferenceIf(row.id, value, row.group, MakePredicate(row.listing, preferences));
        }
      },
      row.defaultValue);
}

}  // namespace

// Keeps hardwarePlatform false until the probe row, so rows 0 to 40 get their ordinary flags
// whatever the platform is. A row with platform flags has to stand at index 41 or later, and
// inserting or removing a row above secureConnections means adjusting kHardwareProbeRow.
void RegisterPreferenceDefinitions(Preferences& preferences) {
  bool hardwarePlatform = false;
  for (size_t i = 0; i < std::size(kDefinitionRows); ++i) {
    if (i == kHardwareProbeRow) hardwarePlatform = IsHardwareCodecPlatform();
    Register(preferences, kDefinitionRows[i], hardwarePlatform);
  }
}

// Each step has its own condition, which no longer holds once the step's value is stored, so a
// further run changes nothing. Stored values other than the ones tested for are left alone. The
// three targets are text definitions, so set does no number conversion that could throw.
void MigratePreferenceValues(Preferences& preferences) {
  // A stored "default" counts as nothing stored.
  if (preferences.readString("TranscoderHEVCEncodingMode", "default") == "default" &&
      preferences.getBool("TranscoderHEVCEncoding")) {
    // The condition uses readString because getString would answer a missing value with the
    // definition's default, "hevc-sources", and not match. TranscoderHEVCEncoding is false by
    // default, so a store that holds neither id is left as it is.
    preferences.set("TranscoderHEVCEncodingMode", "always");
  }
  if (preferences.getString("TarnOnlineUrl") == kLegacyTarnOnlineUrl) {
    // Only the exact old address is replaced; the same address with a trailing slash stays. The
    // new value is the built-in one, even if an override gives TarnOnlineUrl another default.
    preferences.set("TarnOnlineUrl", ComputeDefault(Computed::OnlineUrl, preferences));
  }
  if (preferences.readString("IPNetworkType", "default") == "default" && preferences.getBool("EnableIPv6")) {
    // EnableIPv6 is true by default, so this write is attempted even when the store holds neither
    // id. The text equals the definition's default, but once stored it no longer follows a change
    // of that default.
    preferences.set("IPNetworkType", "dualstack");
  }
}

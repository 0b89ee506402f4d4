// The human texts of the preferences: a label per id, summaries and allowed
// values, written in English. Catalogue texts are looked up in the message
// catalogue of the request's locale (the English text is the key and the
// fallback); literal texts are never translated.
#include <span>
#include <string>

#include <boost/locale/message.hpp>
#include <fmt/format.h>

#include "foundation/gpu/GpuInfo.h"
#include "foundation/logging/Log.h"
#include "preferences/PreferenceRegistry.h"
#include "preferences/PreferenceRequest.h"
#include "preferences/Preferences.h"

namespace {

// One allowed value of a setting with its English label. The value is the raw text handed out as
// the entry's first part and is never translated. The label is a catalogue key unless the row
// using the table sets literalChoices, so rewording such a label also changes what is looked up.
// Both pointers refer to constants with static storage and own nothing.
struct Choice {
  const char* value;
  const char* label;
};

// Choices made when the texts are asked for.
enum class RunTimeChoices {
  // The default for a row: nothing is added beyond its static choices, and a row without those
  // gets no entry list at all.
  None,
  // The GPUs are asked for on every call, so the list follows what GPU::ComputeList() reports at
  // that moment.
  HardwareDevices,  // "Auto", then the GPUs
  Hours,            // 0:00 to 23:00
  // 21 entries in all, shared by the remote stream limit and the background conversion limit.
  Counts,           // "Unlimited", then 1 to 20
  // The one kind that looks at what the caller already put in the list before adding anything.
  UpdateChannel,    // the stored channel, when the caller supplied none
};

// One line of the table below. Rows are filled by position, so the member order is part of every
// row: a new member belongs at the end, with a default, or the values of existing rows shift.
// HardwareDevicePath shows the pattern, spelling out false, {} and false only to reach runTime.
struct TextRow {
  // The key for all three outputs of getDisplayTexts, so the same spelling finds the label, the
  // summary and the entries.
  const char* id;
  // Null means that getDisplayTexts writes no label for the id, not an empty one.
  const char* label = nullptr;    // none for two ids
  const char* summary = nullptr;  // none for most ids
  // The label and summary are literal texts.
  bool literalTexts = false;
  // A view only; it must refer to an array that lives as long as the table, as the static arrays
  // below do. A span over a temporary would dangle.
  std::span<const Choice> choices = {};
  // The choices' labels are literal texts.
  bool literalChoices = false;
  // Run-time entries are appended after the static choices. No row uses both at present, but the
  // code would put the static ones first.
  RunTimeChoices runTime = RunTimeChoices::None;
};

// Values are seconds: 900 is 15 * 60, 7200 is 2 * 3600 and 86400 is 24 * 3600. The labels are
// catalogue keys, so value and label must be changed together.
constexpr Choice kUpdateIntervals[] = {
    {"900", "every 15 minutes"}, {"1800", "every 30 minutes"}, {"3600", "hourly"},     {"7200", "every 2 hours"},
    {"21600", "every 6 hours"},  {"43200", "every 12 hours"},  {"86400", "daily"},
};
// Percentages from 70 to 95 in steps of five. The value is the bare number; the percent sign
// belongs to the label only. The row marks these labels literal, so they read the same in every
// locale.
constexpr Choice kPlayedThresholds[] = {{"70", "70%"}, {"75", "75%"}, {"80", "80%"},
                                        {"85", "85%"}, {"90", "90%"}, {"95", "95%"}};
// Values 0 and 3 depend on the percentage chosen from kPlayedThresholds; 1 and 2 name a credits
// marker instead. The numbers are what is stored, so reordering the lines is harmless but
// renumbering them changes the meaning of stored settings.
constexpr Choice kPlayedAtBehaviours[] = {
    {"0", "at selected threshold percentage"},
    {"1", "at final credits marker position"},
    {"2", "at first credits marker position"},
    {"3", "earliest between threshold percent and first credits marker"},
};
// Value and label look alike but play different parts: the label is translated for display, while
// the value stays in English in every locale.
constexpr Choice kAlbumTypes[] = {{"disabled", "disabled"}, {"enabled", "enabled"}};
// The values are shorter than their meaning: "any" tries online first, and "cloud" rules out local
// detection altogether.
constexpr Choice kMarkerSources[] = {
    {"any", "both, try online first"}, {"cloud", "only online (no local detection)"}, {"local", "local detection only"}};
// Shared by seven rows: preview thumbnails, the intro, credits and ad markers, chapter thumbnails,
// loudness and music analysis. An edit here reaches all of them. "asap" includes the scheduled run
// and adds one when media arrives; it does not replace it.
constexpr Choice kTaskSchedules[] = {
    {"never", "never"}, {"scheduled", "as a scheduled task"}, {"asap", "as a scheduled task and when media is added"}};
// Numbering starts at 1; the list offers no 0.
constexpr Choice kVisibilities[] = {{"1", "admin only"}, {"2", "everyone"}};
constexpr Choice kTrailerTypes[] = {{"0", "All movies"}, {"1", "Only unwatched movies"}};
constexpr Choice kNetworkTypes[] = {{"v4only", "IPv4 Only"}, {"v6only", "IPv6 Only"}, {"dualstack", "IPv4 and IPv6"}};
// The numbers run against intuition: 0 is the strict setting, where clients must connect securely,
// and 1 allows the fallback to an insecure connection. Do not read the value as an on/off switch.
constexpr Choice kSecureConnections[] = {{"1", "Preferred"}, {"0", "Required"}};
// The labels go through the catalogue, because the TranscoderQuality row leaves literalChoices
// false.
constexpr Choice kTranscoderQualities[] = {{"0", "Automatic"},
                                           {"1", "Prefer higher speed encoding"},
                                           {"2", "Prefer higher quality encoding"},
                                           {"3", "Make my CPU hurt"}};
// Used by two rows that have neither label nor summary, so their ids turn up only among the enum
// entries. The empty labels are passed on as they are; Preference::enumValues shows such an item
// by its value alone. Both rows mark the labels literal, which keeps empty keys away from the
// catalogue.
constexpr Choice kTranscoderLogLevels[] = {{"quiet", ""}, {"panic", ""}, {"fatal", ""},   {"error", ""},
                                           {"warning", ""}, {"info", ""}, {"verbose", ""}, {"debug", ""}};
// The middle value names only HEVC, but its label covers AV1 sources as well.
constexpr Choice kHevcEncodingModes[] = {
    {"never", "Never"}, {"hevc-sources", "HEVC/AV1 Sources Only"}, {"always", "Always Available"}};
// Empty labels again, so the algorithm names themselves are what is shown. A row using this table
// has to set literalChoices, as with the log levels.
constexpr Choice kToneMappingAlgorithms[] = {{"linear", ""}, {"gamma", ""}, {"clip", ""},
                                             {"reinhard", ""}, {"hable", ""}, {"mobius", ""}};
// Runs from silent to most detailed. The values are upper case, unlike the lower-case transcoder
// levels, so the two tables cannot be exchanged.
constexpr Choice kDlnaLogLevels[] = {{"OFF", ""},  {"FATAL", ""}, {"SEVERE", ""}, {"WARNING", ""}, {"INFO", ""},
                                     {"FINE", ""}, {"FINER", ""}, {"FINEST", ""}, {"ALL", ""}};
// The values are x264's own preset names and must keep that spelling; only the labels are free
// text. They are listed from fastest to slowest, and entries reach the caller in this order.
constexpr Choice kX264Presets[] = {{"ultrafast", "Ultra fast"}, {"superfast", "Super fast"}, {"veryfast", "Very fast"},
                                   {"faster", "Faster"},        {"fast", "Fast"},             {"medium", "Medium"},
                                   {"slow", "Slow"},            {"slower", "Slower"},         {"veryslow", "Very slow"}};
// Values are kilobits per second: "40000" is labelled 40 Mbps, "1500" is 1.5 Mbps and "320" is 320
// kbps. "0" stands for no limit rather than a rate of zero, and is placed first; the others follow
// in falling order.
constexpr Choice kRemoteBitrates[] = {
    {"0", "Original (No limit)"}, {"40000", "40 Mbps (4k)"},   {"30000", "30 Mbps (4k)"},
    {"25000", "25 Mbps (4k)"},    {"20000", "20 Mbps (1080p)"}, {"15000", "15 Mbps (1080p)"},
    {"12000", "12 Mbps (1080p)"}, {"10000", "10 Mbps (1080p)"}, {"8000", "8 Mbps (1080p)"},
    {"4000", "4 Mbps (720p)"},    {"3000", "3 Mbps (720p)"},   {"2000", "2 Mbps (480p)"},
    {"1500", "1.5 Mbps (480p)"},  {"720", "720 kbps"},         {"320", "320 kbps"},
};
// Each host is its own label, since a host name has nothing to translate. The staging hosts are
// picked out by index, so one added to kOnlineStagingHosts does not appear here until a line is
// added, and an array cut below four elements no longer compiles.
constexpr Choice kOnlineEnvironments[] = {
    {kOnlineEnvironmentHost, kOnlineEnvironmentHost},     {kOnlineStagingHosts[0], kOnlineStagingHosts[0]},
    {kOnlineStagingHosts[1], kOnlineStagingHosts[1]},     {kOnlineStagingHosts[2], kOnlineStagingHosts[2]},
    {kOnlineStagingHosts[3], kOnlineStagingHosts[3]},
};
// The short values are what is stored; the row marks the labels literal, so they stay in English
// whatever the request's locale.
constexpr Choice kProviderEnvironments[] = {{"prod", "Production"}, {"staging", "Staging"}, {"dev", "Dev"}};

// Names the true in a row, but which flag it sets depends on its position. After the summary it
// makes label and summary literal, as for ButlerTaskGarbageCollectBlobs; after the choices it
// makes only the choice labels literal, as for LibraryVideoPlayedThreshold. TarnOnlineEnvironment
// sets both.
constexpr bool kLiteral = true;

// Every id with display texts, in processing order.
const TextRow kTextRows[] = {
    {"FriendlyName", "Friendly name",
     "This name will be used to identify this media server to other computers on your network. If you leave it "
     "blank, your computer's name will be used instead."},
    {"sendCrashReports", "Send crash reports to Tarn",
     "When the server crashes, send a report to Tarn so the cause can be found and fixed."},
    {"FSEventLibraryUpdatesEnabled", "Scan my library automatically",
     "Update the libraries when a change in one of their folders is detected."},
    {"FSEventLibraryPartialScanEnabled", "Run a partial scan when changes are detected",
     "When a change is detected, scan only the folder that changed instead of the whole library."},
    {"ScheduledLibraryUpdatesEnabled", "Scan my library periodically"},
    {"ScheduledLibraryUpdateInterval", "Library scan interval", nullptr, false, kUpdateIntervals},
    {"autoEmptyTrash", "Empty trash automatically after every scan"},
    {"watchMusicSections", "Include music libraries in automatic updates",
     "Watch the folders of music libraries for changes too. With large music collections this can slow the "
     "server down."},
    {"allowMediaDeletion", "Allow media deletion",
     "Let the owner of the server delete media files from disk through the apps."},
    {"OnDeckWindow", "Weeks to consider for Continue Watching",
     "Media not watched for this many weeks is no longer shown in Continue Watching."},
    {"OnDeckLimit", "Maximum number of Continue Watching items",
     "The largest number of items shown in Continue Watching."},
    {"OnDeckIncludePremieres", "Include season premieres in Continue Watching",
     "Show the first episode of a new season of a show you follow in Continue Watching."},
    {"PopularInLibrariesWindow", "Weeks to consider for popular items",
     "Only plays within this many weeks count towards what is popular in the libraries."},
    {"LibraryVideoPlayedThreshold", "Video played threshold",
     "The share of a video that must be played before it counts as watched.", false, kPlayedThresholds, kLiteral},
    {"LibraryVideoPlayedAtBehaviour", "Video played completion behaviour",
     "When a video counts as watched: at the threshold, at a credits marker, or whichever comes first.", false,
     kPlayedAtBehaviours, kLiteral},
    {"SmartShuffleMusic", "Use smart shuffle for music",
     "Shuffle music so that tracks you like and have not heard for a while come up more often."},
    {"MusicSeparateAlbumTypes", "Separate album types",
     "Show singles, EPs, live albums and compilations apart from studio albums.", false, kAlbumTypes},
    {"MarkerSource", "Source of intro and credits markers",
     "Where the markers come from that let players skip intros and credits.", false, kMarkerSources},
    {"GenerateBIFBehavior", "Generate video preview thumbnails",
     "Preview thumbnails show the picture at a position while seeking. Making them takes time and disk space.",
     false, kTaskSchedules},
    {"GenerateBIFFrameInterval", "Video preview thumbnail interval",
     "Seconds between two preview thumbnails. A shorter interval takes more disk space."},
    {"GenerateIntroMarkerBehavior", "Generate intro video markers",
     "Detect the intros of shows so that players can offer to skip them.", false, kTaskSchedules},
    {"GenerateCreditsMarkerBehavior", "Generate credits video markers",
     "Detect the closing credits of movies and episodes so that players can offer to skip them.", false,
     kTaskSchedules},
    {"GenerateAdMarkerBehavior", "Generate ad video markers",
     "Detect commercial breaks in recordings so that players can offer to skip them.", false, kTaskSchedules},
    {"GenerateChapterThumbBehavior", "Generate chapter thumbnails",
     "Chapter thumbnails give each chapter of a video a picture. Making them takes time and disk space.", false,
     kTaskSchedules},
    {"LoudnessAnalysisBehavior", "Analyze audio loudness",
     "Measure the loudness of audio tracks so that playback can even out the volume.", false, kTaskSchedules},
    {"MusicAnalysisBehavior", "Analyze music",
     "Analyze music tracks to find tracks that sound alike, for better mixes and radio.", false, kTaskSchedules},
    {"LocationVisibility", "Show location of media", "Who may see where the files of media items are stored.",
     false, kVisibilities},
    {"DatabaseCacheSize", "Database cache size (MB)",
     "Memory the library database may use as a cache. More can make large libraries faster."},
    {"CinemaTrailersType", "Choose cinema trailers from", nullptr, false, kTrailerTypes},
    {"CinemaTrailersFromLibrary", "Include cinema trailers from movies in my library"},
    {"CinemaTrailersFromTheater", "Include cinema trailers from new and upcoming movies in theaters",
     "Needs an active subscription."},
    {"CinemaTrailersFromBluRay", "Include cinema trailers from new and upcoming movies on Blu-ray",
     "Needs an active subscription."},
    {"CinemaTrailersIncludeEnglish", "Always include English language cinema trailers"},
    {"CinemaTrailersPrerollID", "Movie pre-roll video",
     "Path or address of a video to play before each movie. Separate several with commas to play them all."},
    {"GlobalMusicVideoPath", "Global music videos path",
     "A folder of music videos that are matched to the artists of your music libraries."},
    {"AllowLegacyAgents", "Allow legacy metadata agents",
     "Keep using metadata agents that are no longer supported for the libraries that have them."},
    {"MachineIdentifier", "Unique identifier of this server"},
    {"ConfigurationUrl", "Web app address"},
    {"AcceptedEULA", "Accepted the end-user license agreement"},
    {"LanguageInCloud", "Use language preferences from tarn.invalid"},
    {"ArticleStrings", "Words to ignore at the start of titles when sorting"},
    {"TranscoderVideoResolutionLimit", "Maximum resolution of converted video"},
    {"IPNetworkType", "Client Network", "Network to advertise to clients.", false, kNetworkTypes},
    {"secureConnections", "Secure connections",
     "Whether clients must connect securely or may fall back to an insecure connection.", false,
     kSecureConnections},
    {"customCertificatePath", "Custom certificate location",
     "Path of a PKCS #12 file with the certificate and private key for secure connections."},
    {"customCertificateKey", "Custom certificate encryption key"},
    {"customCertificateDomain", "Custom certificate domain",
     "The domain name of the custom certificate, used in the addresses given to clients."},
    {"PreferredNetworkInterface", "Preferred network interface",
     "The network interface that clients on the local network should use to reach this server."},
    {"DisableTLSv1_0", "Disable TLS 1.0 and 1.1",
     "Refuse secure connections with the old TLS versions 1.0 and 1.1. Some older devices then cannot connect."},
    {"GdmEnabled", "Enable local network discovery (GDM)",
     "Let apps on the local network find this server by themselves."},
    {"PublishServerOnTarnOnlineKey", "Publish server on Tarn Online",
     "Let your devices find this server through your account when they are not on the same network."},
    {"TranscoderQuality", "Transcoder quality", "Quality of converted video. Higher quality needs more processing.",
     false, kTranscoderQualities},
    {"TranscoderLogLevel", nullptr, nullptr, false, kTranscoderLogLevels, kLiteral},
    {"TranscoderSessionLogLevel", nullptr, nullptr, false, kTranscoderLogLevels, kLiteral},
    {"TranscoderHEVCEncodingMode", "Enable HEVC video Encoding",
     "Enable transcoding using the HEVC codec if it is supported by the client.", false, kHevcEncodingModes},
    {"TranscoderHEVCOptimize", "Use HEVC when optimizing videos",
     "Make optimized versions with the HEVC codec where HEVC encoding is available."},
    {"TranscoderToneMapping", "Enable HDR tone mapping",
     "Convert HDR video to SDR so that its colours look right on screens without HDR."},
    {"TranscoderToneMappingAgorithm", "Tone mapping algorithm", "The method that maps HDR brightness to SDR.", false,
     kToneMappingAlgorithms, kLiteral},
    {"TranscoderTMSaturation", "Tone mapping saturation", "Colour saturation applied while tone mapping."},
    {"TranscoderTMContrast", "Tone mapping contrast", "Contrast applied while tone mapping."},
    {"TranscoderTMBrightness", "Tone mapping brightness", "Brightness applied while tone mapping."},
    {"SegmentedTranscoderTimeout", "Segmented transcoder timeout",
     "Seconds a segmented conversion may go without progress before it is stopped."},
    {"TranscoderTempDirectory", "Transcoder temporary directory",
     "Folder for temporary files while converting. Empty uses the default folder."},
    {"DownloadsTempDirectory", "Downloads temporary directory",
     "Folder for temporary files of downloads. Empty uses the default folder."},
    {"TranscoderDefaultDuration", "Transcoder default duration",
     "Minutes assumed for a conversion when the length of the media is not known."},
    {"TranscoderPruneBuffer", "Transcoder prune buffer",
     "Seconds of converted media kept behind the playing position before they are removed."},
    {"TranscoderThrottleBuffer", "Transcoder throttle buffer",
     "Seconds of media converted ahead of the playing position before the conversion slows down."},
    {"HardwareAcceleratedCodecs", "Use hardware acceleration when available",
     "Decode video on the graphics hardware when it supports the format."},
    {"HardwareAcceleratedEncoders", "Use hardware-accelerated video encoding",
     "Encode video on the graphics hardware when it supports the format."},
    {"PluginsLaunchTimeout", "Seconds to wait before a plug-in times out"},
    {"TranscoderCanOnlyRemuxVideo", "Disable video stream transcoding",
     "Only repackage video streams; a video that would need converting is not played."},
    {"DlnaEnabled", "Enable the DLNA server",
     "This allows the server to stream media to DLNA (Digital Living Network Alliance) devices."},
    {"DlnaPlatinumLoggingLevel", "DLNA server logging level", nullptr, false, kDlnaLogLevels, kLiteral},
    {"DlnaClientPreferences", "DLNA client preferences", "Client-specific configuration settings for the DLNA server."},
    {"DlnaReportTimeline", "DLNA server timeline reporting",
     "Enable the DLNA server to report timelines for video play activity."},
    {"DlnaDefaultProtocolInfo", "DLNA default protocol info",
     "Protocol info string used in GetProtocolInfo responses by the DLNA server."},
    {"DlnaDeviceDiscoveryInterval", "DLNA media renderer discovery interval",
     "Number of seconds between DLNA media renderer discovery requests."},
    {"DlnaAnnouncementLeaseTime", "DLNA server announcement lease time",
     "Duration in seconds of DLNA Server SSDP announcement lease time."},
    {"DlnaDescriptionIcons", "DLNA server description icons",
     "Icons offered by DLNA server when devices request server description."},
    {"BackgroundTranscodeLowPriority", "Run background conversions at low priority"},
    {"ScannerLowPriority", "Run library scans at low priority"},
    {"TranscoderH264BackgroundPreset", "Background transcoding x264 preset",
     "The x264 preset for conversions nobody is watching yet, such as downloads and optimized versions. Slower "
     "presets make smaller files of the same quality.",
     false, kX264Presets},
    {"HardwareDevicePath", "Hardware transcoding device",
     "The GPU or other hardware device that will be used for transcoding", false, {}, false,
     RunTimeChoices::HardwareDevices},
    {"WanPerStreamMaxUploadRate", "Limit remote stream bitrate",
     "Each stream to a client outside the local network stays below this bitrate.", false, kRemoteBitrates},
    {"WanTotalMaxUploadRate", "Limit total upload speed (kbps)",
     "The total upload rate of streams to clients outside the local network; 0 means no limit."},
    {"WanPerUserStreamCount", "Limit remote streams per user",
     "How many streams at once each user outside the local network may have.", false, {}, false,
     RunTimeChoices::Counts},
    {"OptimizerTranscodeCountLimit", "Maximum simultaneous background conversions",
     "How many background conversions, such as optimizing and downloads, run at once.", false, {}, false,
     RunTimeChoices::Counts},
    {"LanNetworksBandwidth", "Local network addresses",
     "Networks to treat as local, as address/netmask pairs separated by commas (for example "
     "192.168.1.0/255.255.255.0)."},
    {"MinutesAllowedPaused", "Terminate paused sessions after (minutes)",
     "A paused session is stopped after this many minutes; 0 keeps paused sessions."},
    {"TreatWanIpAsLocal", "Treat the WAN IP as local",
     "Clients connecting from this network's own public address count as local clients."},
    {"RelayEnabled", "Enable relay",
     "When a direct connection is not possible, clients may connect through a relay with limited bandwidth."},
    {"LogNumFiles", "Number of log files to keep"},
    {"logDebug", "Enable Tarn Media Server debug logging", "Write detailed debug lines to the log; it grows faster."},
    {"LogVerbose", "Enable Tarn Media Server verbose logging",
     "Write even more detailed lines to the log; it grows much faster and the server may slow down."},
    {"LogTokensForDebug", "Log access tokens",
     "Write access tokens to the log in the clear. Turn it on only while tracing a problem, and off again after."},
    {"LogMemoryUse", "Log memory use", "Write the server's memory use to the log from time to time."},
    {"customConnections", "Custom server access URLs",
     "Addresses, separated by commas, at which clients may reach this server besides the detected ones."},
    {"allowedNetworks", "List of networks allowed without authorization",
     "Networks whose clients may use the server without signing in, as address/netmask pairs separated by commas."},
    {"WebHooksEnabled", "Webhooks", "Send notices of server events to the web addresses set up for the account."},
    {"PushNotificationsEnabled", "Push notifications", "Send notices of server events to mobile devices."},
    {"ButlerStartHour", "Time at which tasks start to run",
     "The time at which the server starts running background maintenance tasks.", false, {}, false,
     RunTimeChoices::Hours},
    {"ButlerEndHour", "Time at which tasks stop running",
     "The time at which the background maintenance tasks stop running.", false, {}, false, RunTimeChoices::Hours},
    {"ButlerTaskBackupDatabase", "Back up the database every three days"},
    {"ButlerDatabaseBackupPath", "Database backup directory", "Folder that holds the database backups."},
    {"ButlerTaskOptimizeDatabase", "Optimize the database every week"},
    {"ButlerTaskCleanOldBundles", "Remove old bundles every week"},
    {"ButlerTaskCleanOldCacheFiles", "Remove old cache files every week"},
    {"ButlerTaskRefreshLocalMedia", "Refresh local metadata every three days"},
    {"ButlerTaskRefreshLibraries", "Update all libraries during maintenance"},
    {"ButlerTaskUpgradeMediaAnalysis", "Upgrade media analysis during maintenance"},
    {"ButlerTaskRefreshPeriodicMetadata", "Refresh metadata periodically"},
    {"ButlerTaskDeepMediaAnalysis", "Perform extensive media analysis during maintenance"},
    {"ButlerTaskGarbageCollectBlobs", "Perform cleanup on blobs database", nullptr, kLiteral},
    {"ButlerTaskRefreshEpgGuides", "Refresh program guide data"},
    {"TarnOnlineEnvironment", "Which tarn.invalid environment to use",
     "Switching it switches the tarn.invalid web service and publish/subscribe environment, and signs you out of "
     "this server.",
     kLiteral, kOnlineEnvironments, kLiteral},
    {"AugmentationProviderEnvironment", "Media provider environment",
     "Which environment of the media provider service to use.", kLiteral, kProviderEnvironments, kLiteral},
    {"DiagnosticsPath", "Diagnostics directory", "Folder where diagnostic files are written."},
    {"DiagnosticsMode", "Diagnostics mode", "Collect extra diagnostic information to help trace a problem."},
    {"ButlerUpdateChannel", "Server update Channel", nullptr, false, {}, false, RunTimeChoices::UpdateChannel},
};

// Looks one text up in the catalogue, with the English wording itself as the key. Changing a
// wording in the tables therefore loses its translation until the catalogues carry the new key;
// the new English text is shown meanwhile.
std::string Translate(const char* english, const std::locale& locale) {
  // translate() only builds a message; the lookup happens in str(). Passing the locale matters,
  // because str() without one uses the global locale instead of the request's.
  return boost::locale::translate(english).str(locale);
}

// Chooses between the plain text and the catalogue. REQUIRES: english is not null, since a
// std::string cannot be built from a null pointer. getDisplayTexts tests label and summary first;
// choice labels are not tested, so a table entry must have at least "".
std::string DisplayText(const char* english, bool literal, const std::locale& locale) {
  return literal ? std::string(english) : Translate(english, locale);
}

}  // namespace

// Walks the table once and adds to the caller's containers without clearing them. Labels and
// summaries are assigned, so a repeated call just overwrites them, but entries are appended, so a
// second call with the same containers would list most choices twice. For example,
// ScheduledLibraryUpdateInterval gets a label, no summary and seven entries, while FriendlyName
// gets a label and a summary and no entry list. The caller may fill in update channels beforehand;
// see the UpdateChannel case.
void Preferences::getDisplayTexts(const PreferenceRequest& request, PreferenceTexts& labels,
                                  PreferenceTexts& summaries, PreferenceEnumEntries& enumEntries) const {
  const std::locale& locale = request.locale;
  for (const TextRow& row : kTextRows) {
    // A null label or summary must be skipped here: DisplayText cannot take null, and an absent
    // key lets a reader tell "no text" from an empty one.
    if (row.label != nullptr) labels[row.id] = DisplayText(row.label, row.literalTexts, locale);
    if (row.summary != nullptr) summaries[row.id] = DisplayText(row.summary, row.literalTexts, locale);
    // Leaves before enumEntries is indexed, because indexing creates the list: without this test,
    // every plain setting would end up with an empty list of allowed values.
    if (row.choices.empty() && row.runTime == RunTimeChoices::None) continue;

    // A reference, so the entries are appended in place, behind whatever the caller has already
    // supplied for this id.
    auto& entries = enumEntries[row.id];
    for (const Choice& choice : row.choices) {
      // Only the label passes through DisplayText; the value goes out untouched, so it stays the
      // same in every locale.
      entries.emplace_back(choice.value, DisplayText(choice.label, row.literalChoices, locale));
    }
    // There is no default case, which lets a compiler with switch warnings point out a new
    // RunTimeChoices member that is not handled here.
    switch (row.runTime) {
      case RunTimeChoices::None:
        break;
      case RunTimeChoices::HardwareDevices:
        // Added before the devices are listed, so the setting has one choice even when no GPU is
        // found.
        entries.emplace_back("", Translate("Auto", locale));
        // The id is the value and the model is the label. The model is a device name, so it is not
        // looked up in the catalogue.
        for (const GPU& gpu : GPU::ComputeList()) entries.emplace_back(gpu.id, gpu.model);
        break;
      case RunTimeChoices::Hours:
        // Gives 24 entries without zero padding: hour 0 is value "0" with 0 before the minutes,
        // hour 23 is value "23". The ordinary colon already separates value from label in
        // Preference::enumValues. The label's literal is split before "00" because a hex escape
        // takes every hex digit after it; joined, the two zeros would become part of \x89.
        for (int hour = 0; hour < 24; ++hour) {
          // U+A789 (modifier letter colon) between hour and minutes, not ':'.
          entries.emplace_back(std::to_string(hour), fmt::format("{}\xea\x9e\x89" "00", hour));
        }
        break;
      case RunTimeChoices::Counts:
        // Zero means no limit here, so it gets a word instead of the digit.
        entries.emplace_back("0", Translate("Unlimited", locale));
        // The upper bound is included: 20 is the last count offered.
        for (int count = 1; count <= 20; ++count) {
          // Held in a named string because it serves twice, as the value and, through c_str(), as
          // the catalogue key, whose pointer must stay valid during the Translate call.
          const std::string text = std::to_string(count);
          // Even the digits are looked up, so a catalogue may write numbers its own way; without
          // an entry the label is the same as the value.
          entries.emplace_back(text, Translate(text.c_str(), locale));
        }
        break;
      case RunTimeChoices::UpdateChannel:
        if (!entries.empty()) break;
        // Logged on every call that arrives without channels, not just the first.
        Log::Printf(LogLevel::Warn,
                    "[Preferences] No update channels loaded, so showing the previously-selected channel, labelled "
                    "'unknown' since we don't really know the name.");
        // The stored channel becomes the single choice, so a list built from these entries still
        // contains the current setting. Only the label is a placeholder; the value is the real
        // stored text, read from this object.
        entries.emplace_back(getString("ButlerUpdateChannel"), Translate("unknown", locale));
        break;
    }
  }
}

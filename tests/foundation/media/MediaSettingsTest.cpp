/*
 * Checks which attributes media settings write, in what order and with what text. AttributesOf
 * applies a change to fresh settings and returns the lines a recording writer collected, so a case
 * states only what differs from the defaults. A last test reads directly some fields that have no
 * attribute and so cannot be seen in that output.
 */
#include "foundation/media/MediaSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/RecordingWriter.h"

namespace {

// The attribute lines SerializeAttributes writes for settings changed by `change`.
std::vector<std::string> AttributesOf(const std::function<void(MediaSettings&)>& change) {
  MediaSettings settings;
  change(settings);
  RecordingWriter writer;
  settings.SerializeAttributes(writer);
  return writer.events;
}

// Untouched settings still write these two lines, so they appear in the expected lists unless a
// case changes the fields behind them.
const std::string kDefaultSubtitles = "attr subtitles=text:auto";
const std::string kDefaultAdvanced = "attr advancedSubtitles=int:0";

// What counts as unset differs by field. Qualities and bitrates are written even at 0, while
// channel count and segment length must be above 0. A resolution needs both sides. Subtitle mode 6
// and advanced value 2 suppress their lines, but mode 7, which has no name, is still written, as
// empty text.
TEST(MediaSettingsTest, WritesOnlyFieldsAwayFromTheirSentinels) {
  struct Case {
    const char* name;
    std::function<void(MediaSettings&)> change;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"defaults", [](MediaSettings&) {}, {kDefaultSubtitles, kDefaultAdvanced}},
      {"video bitrate twice",
       [](MediaSettings& s) { s.videoBitrate = 4000; },
       {"attr videoBitrate=int:4000", "attr maxVideoBitrate=int:4000", kDefaultSubtitles, kDefaultAdvanced}},
      {"half a resolution is not written",
       [](MediaSettings& s) { s.videoResolution = {1920, 0}, s.photoResolution = {0, 1080}; },
       {kDefaultSubtitles, kDefaultAdvanced}},
      {"resolutions as text",
       [](MediaSettings& s) { s.videoResolution = {1920, 1080}, s.photoResolution = {640, 480}; },
       {kDefaultSubtitles, kDefaultAdvanced, "attr videoResolution=text:1920x1080",
        "attr photoResolution=text:640x480"}},
      {"subtitles not set, advanced not set",
       [](MediaSettings& s) { s.subtitles = 6, s.advancedSubtitles = 2; },
       {}},
      {"subtitle mode by name", [](MediaSettings& s) { s.subtitles = 5; },
       {"attr subtitles=text:segmented", kDefaultAdvanced}},
      {"unknown subtitle mode is empty text", [](MediaSettings& s) { s.subtitles = 7, s.advancedSubtitles = 1; },
       {"attr subtitles=text:", "attr advancedSubtitles=int:1"}},
      {"qualities and limits at zero are still set",
       [](MediaSettings& s) { s.videoQuality = 0, s.photoQuality = 0, s.musicBitrate = 0, s.peakBitrate = 0; },
       {"attr videoQuality=int:0", "attr musicBitrate=int:0", "attr peakBitrate=int:0", "attr photoQuality=int:0",
        kDefaultSubtitles, kDefaultAdvanced}},
      {"counts only above zero",
       [](MediaSettings& s) { s.audioChannelCount = -1, s.secondsPerSegment = -5; },
       {kDefaultSubtitles, kDefaultAdvanced}},
      {"fields without a key are never written",
       [](MediaSettings& s) {
         // These fields get values away from their defaults, yet the output stays at the two
         // default lines. Giving one of them an attribute would break this case.
         s.audioSamplingRateLimit = 9, s.reservedFlag0 = true, s.reservedInt1 = 9, s.reservedInt2 = 9, s.reservedInt3 = 9;
         s.reservedFlag1 = true, s.bandwidthWindow = 10000, s.reservedFlag2 = true, s.reservedFlag3 = false;
         s.estimateFromFileSize = true, s.reservedFlag4 = true, s.gpu.emplace();
         s.preferSmallerMedia = false, s.audioSamplingRateLimit = 48000;
       },
       {kDefaultSubtitles, kDefaultAdvanced}},
      {"every keyed field, in writing order",
       [](MediaSettings& s) {
         // Assigned in a different order from the expected list, which shows that the serializer
         // fixes the order, not the caller. The 21 fields give 22 lines because videoBitrate is
         // also written as maxVideoBitrate.
         s.videoQuality = 60, s.videoBitrate = 8000, s.musicBitrate = 320, s.photoQuality = 90;
         s.peakBitrate = 12000, s.secondsPerSegment = 4, s.videoResolution = {1280, 720};
         s.photoResolution = {1920, 1080}, s.audioChannelCount = 6, s.disableResolutionRotation = true;
         s.normalizeLoudness = true, s.boostDialog = true, s.subtitleSize = 125, s.audioBoost = 200;
         // A flag is written only when it leaves its default. The three direct flags start as
         // true, so false is what makes them appear; the other flags written here start as false.
         s.subtitles = 1, s.advancedSubtitles = 1, s.autoAdjustSubtitle = true, s.directPlay = false;
         s.directStream = false, s.directStreamAudio = false, s.autoAdjustQuality = true;
       },
       {"attr directPlay=bool:false", "attr directStream=bool:false", "attr directStreamAudio=bool:false",
        "attr autoAdjustQuality=bool:true", "attr videoQuality=int:60", "attr videoBitrate=int:8000",
        "attr maxVideoBitrate=int:8000", "attr musicBitrate=int:320", "attr peakBitrate=int:12000",
        "attr photoQuality=int:90", "attr subtitles=text:burn", "attr advancedSubtitles=int:1",
        "attr autoAdjustSubtitle=bool:true", "attr normalizeLoudness=bool:true", "attr boostDialog=bool:true",
        "attr videoResolution=text:1280x720", "attr photoResolution=text:1920x1080",
        "attr audioChannelCount=int:6", "attr subtitleSize=int:125", "attr audioBoost=int:200",
        "attr secondsPerSegment=int:4", "attr disableResolutionRotation=bool:true"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole lists are compared, so an extra, missing or moved line fails the case.
    EXPECT_EQ(AttributesOf(c.change), c.expected);
  }
}

TEST(MediaSettingsTest, SerializeWritesOneElementAndLetsTheAttributeMapWin) {
  MediaSettings settings;
  settings.videoQuality = 80;
  // The map holds a value under the same key as a field that is set: 50 against 80.
  settings.attributes().emplace("videoQuality", int32_t{50});
  RecordingWriter writer;
  settings.Serialize(writer);
  // One videoQuality line is expected, with the map's 50. The field's 80 is dropped rather than
  // written as a second attribute.
  const std::vector<std::string> expected = {
      "start MediaSettings", "attr videoQuality=int:50", kDefaultSubtitles, kDefaultAdvanced, "end"};
  EXPECT_EQ(writer.events, expected);
}

}  // namespace

// The no-key case above shows that these fields leave no trace in the written attributes, so their
// defaults are read from the object itself.
TEST(MediaSettingsTest, DecisionEngineFieldsStartAtTheirDefaults) {
  const MediaSettings settings;
  EXPECT_TRUE(settings.preferSmallerMedia);
  EXPECT_EQ(settings.bandwidthWindow, 5000);
  EXPECT_FALSE(settings.estimateFromFileSize);
  EXPECT_EQ(settings.audioSamplingRateLimit, 0);
}

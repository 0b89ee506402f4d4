/*
 * Checks how limitation rules are made, found and read. The first tests cover single rules: which
 * kinds a value's text falls into, a rule's defaults, and an upper bound whose limit is prepared
 * when it is built. The later ones turn MediaSettings into rules through the builders, which
 * append to a list the caller owns. Describe flattens such a list to strings, so one comparison
 * covers scope, property, value, code and order.
 */
#include "client_profiles/ProfileLimitation.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "client_profiles/AttributeReads.h"
#include "client_profiles/LimitationBuilders.h"
#include "foundation/media/MediaSettings.h"

namespace {

TEST(ProfileLimitationTest, ClassifyValue) {
  struct Case {
    const char* text;
    uint32_t kinds;
  };
  // The kinds are bits that add up by the characters present: 1 for any of these texts, 2 more for
  // digits and dots, 4 more for digits alone. So "1080" gives 7 and "23.976" gives 3. Even "1.2.3"
  // and "." give 3, while a sign, a space, an exponent or an empty text leaves 1.
  const Case cases[] = {{"", 1},  {"1080", 7}, {"0", 7},  {"23.976", 3}, {"29.97", 3}, {"1.2.3", 3},
                        {".", 3}, {"abc", 1},  {"-5", 1}, {"h264", 1},   {"1 080", 1}, {"1e3", 1}};
  for (const Case& c : cases) EXPECT_EQ(ClassifyValue(c.text), c.kinds) << c.text;
}

TEST(ProfileLimitationTest, DefaultsNamesAndUpperBounds) {
  const ProfileLimitation rule;
  EXPECT_EQ(rule.scope, LimitationScope::kPart);
  EXPECT_EQ(rule.op, LimitationOperator::Match);
  EXPECT_EQ(rule.valueKinds, ValueKind::kText);
  EXPECT_EQ(rule.code, 3000);
  EXPECT_FALSE(rule.hasValue || rule.isRequired || rule.allStreams || rule.onlyTranscodes || rule.onlyDirectPlay);

  EXPECT_STREQ(LimitationScopeName(1), "part");
  EXPECT_STREQ(LimitationScopeName(16), "media");
  EXPECT_STREQ(LimitationScopeName(32), "synthetic");
  EXPECT_STREQ(LimitationScopeName(LimitationScope::kAll), "all");
  // 3 is not the number of a single scope, and the result is an empty string, not a null pointer.
  EXPECT_STREQ(LimitationScopeName(3), "");

  const auto bound = MakeUpperBoundLimitation(LimitationScope::kAudio, "channels", 6);
  EXPECT_EQ(bound->op, LimitationOperator::UpperBound);
  EXPECT_EQ(bound->value, "6");
  EXPECT_TRUE(bound->hasValue);
  // The text "6" is digits alone, so it gets the same kinds as "1080" does in ClassifyValue.
  EXPECT_EQ(bound->valueKinds, 7u);
  EXPECT_EQ(bound->code, 3000);
  EXPECT_EQ(bound->readSlot, AttributeReadSlotOf("channels"));
}

// A made bound's prepared limit is the one its text gives when read.
TEST(ProfileLimitationTest, UpperBoundPreparedAsItsTextReads) {
  // Zero, a negative and both ends of the 32-bit range are included, where a limit stored as a
  // number and one read from text could drift apart.
  for (const int32_t bound : {0, 2, 1080, -1, INT32_MAX, INT32_MIN}) {
    const auto made = MakeUpperBoundLimitation(LimitationScope::kVideo, "bitrate", bound);
    ProfileLimitation read = *made;
    // Clears the limit copied from the made rule, so that PrepareLimitValue has to work it out
    // from the text; otherwise the copy could be compared with itself.
    read.parsedLimit = {};
    PrepareLimitValue(read);
    EXPECT_EQ(made->value, std::to_string(bound));
    EXPECT_TRUE(made->parsedLimit.prepared);
    EXPECT_EQ(made->parsedLimit.integer, read.parsedLimit.integer) << bound;
    EXPECT_EQ(made->parsedLimit.decimal, read.parsedLimit.decimal) << bound;
  }
}

TEST(ProfileLimitationTest, FindLimitationByScopeOperatorAndName) {
  ProfileLimitationList list = {MakeUpperBoundLimitation(LimitationScope::kAudio, "Level", 1),
                                MakeUpperBoundLimitation(LimitationScope::kVideo, "Level", 2),
                                MakeUpperBoundLimitation(LimitationScope::kVideo, "level", 3)};
  // Names are compared without case, so both video rules fit "LEVEL" and the earlier one is
  // returned. The 6 is the operator's number, which these upper bounds answer to.
  EXPECT_EQ(FindLimitation(list, LimitationScope::kVideo, 6, "LEVEL"), list[1]);
  // kAll accepts a rule of any scope, so the audio rule at the front wins.
  EXPECT_EQ(FindLimitation(list, LimitationScope::kAll, 6, "level"), list[0]);
  EXPECT_FALSE(FindLimitation(list, LimitationScope::kVideo, 1, "level"));
  EXPECT_FALSE(FindLimitation(list, LimitationScope::kPart, 6, "level"));
}

// The rules a builder appended, as "scope.property<=value/code".
std::vector<std::string> Describe(const ProfileLimitationList& list) {
  std::vector<std::string> described;
  for (const auto& rule : list) {
    described.push_back(std::string(LimitationScopeName(rule->scope)) + "." + rule->property + "<=" + rule->value +
                        "/" + std::to_string(rule->code));
  }
  return described;
}

TEST(LimitationBuildersTest, VideoSettings) {
  MediaSettings settings;
  ProfileLimitationList list;
  // Settings left at their defaults add no rules.
  AddVideoSettingLimitations(settings, list);
  EXPECT_TRUE(list.empty());

  settings.videoResolution = Resolution(1280, 720);
  settings.videoBitrate = 4000;
  settings.peakBitrate = 3000;
  settings.audioChannelCount = 2;
  settings.audioSamplingRateLimit = 48000;
  AddVideoSettingLimitations(settings, list);
  // The bitrates 4000 and 3000 give a single rule with the smaller, and it carries code 3001 where
  // the others carry 3000.
  EXPECT_EQ(Describe(list),
            (std::vector<std::string>{"video.width<=1280/3000", "video.height<=720/3000", "video.bitrate<=3000/3001",
                                      "audio.channels<=2/3000", "audio.samplingRate<=48000/3000"}));

  // The builders append, so the earlier rules must go before the next comparison.
  list.clear();
  settings = MediaSettings();
  settings.peakBitrate = 8000;
  // With a height of 0 the resolution adds neither rule, not even one for the width of 1280.
  settings.videoResolution = Resolution(1280, 0);
  AddVideoSettingLimitations(settings, list);
  EXPECT_EQ(Describe(list), (std::vector<std::string>{"video.bitrate<=8000/3001"}));
}

TEST(LimitationBuildersTest, MusicSettings) {
  struct Case {
    int32_t music;
    int32_t peak;
    std::vector<std::string> rules;
  };
  // The bound is 1.5 times the music bitrate, rounded down, or the peak bitrate if that is lower:
  // 192 gives 288, a peak of 200 cuts it to 200, and 321 gives 481 from 481.5. A music bitrate of
  // -1 leaves only the peak, while 0 is a real limit and gives a bound of 0.
  const Case cases[] = {
      {MediaSettings::kUnlimitedBitrate, MediaSettings::kUnlimitedBitrate, {}},
      {192, MediaSettings::kUnlimitedBitrate, {"audio.bitrate<=288/3000"}},
      {192, 200, {"audio.bitrate<=200/3000"}},
      {-1, 256, {"audio.bitrate<=256/3000"}},
      {0, MediaSettings::kUnlimitedBitrate, {"audio.bitrate<=0/3000"}},
      {321, MediaSettings::kUnlimitedBitrate, {"audio.bitrate<=481/3000"}},
      // 1.5 times the largest set bitrate passes 32 bits: saturated.
      {2147483646, MediaSettings::kUnlimitedBitrate, {"audio.bitrate<=2147483647/3000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.music);
    MediaSettings settings;
    settings.musicBitrate = c.music;
    settings.peakBitrate = c.peak;
    ProfileLimitationList list;
    AddMusicSettingLimitations(settings, list);
    EXPECT_EQ(Describe(list), c.rules);
  }
  MediaSettings settings;
  settings.audioChannelCount = 6;
  ProfileLimitationList list;
  AddMusicSettingLimitations(settings, list);
  // Appends to the same list, and the given scope goes into the rules: these read "media.width",
  // not "video.width".
  AddResolutionLimitations(LimitationScope::kMedia, Resolution(640, 480), list);
  EXPECT_EQ(Describe(list),
            (std::vector<std::string>{"audio.channels<=6/3000", "media.width<=640/3000", "media.height<=480/3000"}));
}

}  // namespace

#include "media_decisions/VideoSettingLimitations.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/media/MediaSettings.h"

namespace {

std::vector<std::string> DescribeSettingRules(const ProfileLimitationList& list) {
  std::vector<std::string> described;
  for (const auto& rule : list) {
    described.push_back(std::to_string(rule->scope) + "." + rule->property + "<=" + rule->value + "/" +
                        std::to_string(rule->code));
  }
  return described;
}

// Made apart from its owner's count, so that a freed object's block may be
// handed out again while a weak handle keeps the count.
std::shared_ptr<MediaSettings> LimitedSettings(int32_t width, int32_t height, int32_t bitrate) {
  std::shared_ptr<MediaSettings> settings(std::make_unique<MediaSettings>());
  settings->videoResolution = Resolution(width, height);
  settings->videoBitrate = bitrate;
  settings->audioChannelCount = 2;
  return settings;
}

const std::vector<std::string> k720Rules{"2.width<=1280/3000", "2.height<=720/3000", "2.bitrate<=4000/3001",
                                         "4.channels<=2/3000"};

// The rules of one request's settings are built once for all its items,
// never answered for other settings: another object (also one at the address
// of a freed one), changed values, or settings without an owner.
TEST(VideoSettingLimitationsTest, BuiltOncePerSettingsObjectAndItsValues) {
  auto settings = LimitedSettings(1280, 720, 4000);
  const auto first = VideoSettingLimitations(settings);
  ASSERT_TRUE(first);
  EXPECT_EQ(DescribeSettingRules(*first), k720Rules);
  EXPECT_EQ(VideoSettingLimitations(settings), first);

  settings->videoBitrate = 2000;
  const auto changed = VideoSettingLimitations(settings);
  EXPECT_NE(changed, first);
  EXPECT_EQ(DescribeSettingRules(*changed),
            (std::vector<std::string>{"2.width<=1280/3000", "2.height<=720/3000", "2.bitrate<=2000/3001",
                                      "4.channels<=2/3000"}));

  // Freed and made again: the allocator tends to hand out the same block.
  const MediaSettings* const oldAddress = settings.get();
  settings.reset();
  auto next = LimitedSettings(1280, 720, 2000);
  SCOPED_TRACE(next.get() == oldAddress ? "same address" : "other address");
  const auto forNext = VideoSettingLimitations(next);
  EXPECT_NE(forNext, changed);
  EXPECT_EQ(DescribeSettingRules(*forNext), DescribeSettingRules(*changed));

  const MediaSettings borrowed = *LimitedSettings(1280, 720, 4000);
  const std::shared_ptr<const MediaSettings> withoutOwner(std::shared_ptr<const MediaSettings>(), &borrowed);
  const auto unowned = VideoSettingLimitations(withoutOwner);
  EXPECT_EQ(DescribeSettingRules(*unowned), k720Rules);
  EXPECT_NE(VideoSettingLimitations(withoutOwner), unowned);
}

}  // namespace

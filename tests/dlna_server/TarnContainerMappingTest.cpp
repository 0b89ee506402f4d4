/*
 * Checks the menu nodes that stand for client preference options, and the lookup of a resolution
 * by its height. An option node holds a kind and a value: apply writes the value into a
 * preferences entry, and isSelected tells whether the entry holds it. SelectedOptionTitle builds
 * on this to find the title to show for a folder of options. Entries are compared through their
 * formatted preference text, so a change to the wrong field shows up as well.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "client_profiles/ClientPreferences.h"
#include "dlna_server/TarnContainerMapping.h"
#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

// The entry as the preference text writes it: every field.
std::string PreferencesEntryText(const ClientPreferences& entry) {
  ClientPreferencesList list;
  // The entry is copied into a shared object and is the sole one in a new list, so the text
  // depends on nothing but this entry.
  AddClientPreferences(list, std::make_shared<const ClientPreferences>(entry));
  return FormatDlnaClientPreferences(list);
}

TarnContainerMapping MakeOptionNode(PreferenceOptionKind kind, int32_t value) {
  TarnContainerMapping option;
  option.flags = MappingFlags::Static | MappingFlags::PreferenceOption;
  option.optionKind = kind;
  option.optionValue = value;
  return option;
}

TEST(TarnContainerMappingTest, OptionsReadAndWriteTheirOwnField) {
  using Kind = PreferenceOptionKind;
  struct Case {
    Kind kind;
    int32_t value;
    // Whether the option is the value of a new entry.
    bool selectedByDefault;
    // What applying the option changes in a new entry.
    std::function<void(ClientPreferences&)> change;
  };
  // A resolution option stores just the height, while the entry holds width and height: 720
  // becomes 1280x720, and 480 becomes 720x480. Rows with an empty change are either options whose
  // value a new entry already has or kinds that are no option.
  const Case cases[] = {
      {Kind::DirectPlay, 0, false, [](auto& e) { e.directPlay = false; }},
      {Kind::DirectPlay, 1, true, [](auto&) {}},
      {Kind::DirectStream, 0, false, [](auto& e) { e.directStream = false; }},
      {Kind::LocalResolution, 720, false,
       [](auto& e) {
         e.localResolution = {1280, 720};
       }},
      {Kind::LocalResolution, 1080, true, [](auto&) {}},
      {Kind::RemoteResolution, 480, false,
       [](auto& e) {
         e.remoteResolution = {720, 480};
       }},
      {Kind::OnlineResolution, 240, false,
       [](auto& e) {
         e.onlineResolution = {320, 240};
       }},
      {Kind::OnlineResolution, 720, true, [](auto&) {}},
      {Kind::LocalVideoQuality, 99, false, [](auto& e) { e.localVideoQuality = 99; }},
      {Kind::LocalVideoQuality, 74, true, [](auto&) {}},
      {Kind::RemoteVideoQuality, 24, false, [](auto& e) { e.remoteVideoQuality = 24; }},
      {Kind::OnlineVideoQuality, 74, false, [](auto& e) { e.onlineVideoQuality = 74; }},
      {Kind::SubtitleSize, 250, false, [](auto& e) { e.subtitleSize = 250; }},
      {Kind::SubtitleSize, 100, true, [](auto&) {}},
      {Kind::AudioBoost, 150, false, [](auto& e) { e.audioBoost = 150; }},
      {Kind::MusicBitrate, 320, false, [](auto& e) { e.musicBitrate = 320; }},
      {Kind::MusicBitrate, 192, true, [](auto&) {}},
      // Not an option: never selected, changes nothing.
      {Kind::None, 1, false, [](auto&) {}},
      {static_cast<Kind>(12), 100, false, [](auto&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.kind) << " = " << c.value);
    const TarnContainerMapping option = MakeOptionNode(c.kind, c.value);
    const ClientPreferences defaults;
    EXPECT_EQ(option.isSelected(defaults), c.selectedByDefault);

    // The option is applied to one new entry and the expected change is made by hand to another,
    // so neither can influence the other.
    ClientPreferences applied;
    option.apply(applied);
    ClientPreferences expected;
    c.change(expected);
    EXPECT_EQ(PreferencesEntryText(applied), PreferencesEntryText(expected));
    // Kinds up to 11, other than None, are real options and must read back as selected once
    // applied. None and the out-of-range kind 12 must stay unselected even then.
    const bool isOption = c.kind != Kind::None && static_cast<int>(c.kind) <= 11;
    EXPECT_EQ(option.isSelected(applied), isOption);
  }
}

TEST(TarnContainerMappingTest, SelectedOptionTitleIsTheFirstOptionHoldingTheValue) {
  TarnContainerMapping folder;
  // Two options share the value 100 on purpose, to show that the order of the children decides
  // between them.
  const std::pair<const char*, int32_t> options[] = {{"Tiny", 60}, {"Normal", 100}, {"Also normal", 100}};
  for (const auto& [title, value] : options) {
    auto option = std::make_shared<TarnContainerMapping>(MakeOptionNode(PreferenceOptionKind::SubtitleSize, value));
    option->title = title;
    folder.children.push_back(std::move(option));
  }
  ClientPreferences entry;
  // A new entry has subtitle size 100, as the table of the first test also states. Both "Normal"
  // and "Also normal" hold that value, and the earlier child wins.
  EXPECT_EQ(SelectedOptionTitle(folder, entry), "Normal");
  entry.subtitleSize = 60;
  EXPECT_EQ(SelectedOptionTitle(folder, entry), "Tiny");
  // No child holds 500, so the title is empty and not that of the nearest option.
  entry.subtitleSize = 500;
  EXPECT_EQ(SelectedOptionTitle(folder, entry), "");
}

TEST(TarnContainerMappingTest, ResolutionForHeightGivesTheStandardSizes) {
  TestSettings::Install();
  const LogCapture log;
  const std::pair<int32_t, Resolution> known[] = {
      {1080, {1920, 1080}}, {720, {1280, 720}}, {480, {720, 480}}, {320, {480, 320}}, {240, {320, 240}}};
  for (const auto& [height, size] : known) EXPECT_EQ(ResolutionForHeight(height), size) << height;
  // The fallback size is 1280x720, the same as the proper result for 720. Only the absence of the
  // warning shows that 720 was recognized.
  EXPECT_EQ(log.count("Unrecognized resolution preference"), 0U);

  // An unknown height is not rounded to a neighbour: 1000 is closer to 1080 but still gives
  // 1280x720, with one warning.
  EXPECT_EQ(ResolutionForHeight(1000), Resolution(1280, 720));
  EXPECT_EQ(log.count("WARN - Unrecognized resolution preference 1000"), 1U);
}

}  // namespace

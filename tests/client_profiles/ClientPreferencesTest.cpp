/*
 * Checks how client preferences travel between their text form, the in-memory list and the
 * preference file. The fixture puts a text into a store and parses it into list_; the tests then
 * format the list back, look entries up by name or address, save it, or swap entries. Entries are
 * handed out as shared pointers and changed by putting a modified copy in their place, so a
 * holder's entry stays as it was while the list moves on.
 */
#include "client_profiles/ClientPreferences.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "preferences/LinuxPreferences.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

constexpr const char* kDefaults =
    ",DirectPlay=true,DirectStream=true,LocalResolution=1920x1080,RemoteResolution=1280x720,"
    "OnlineResolution=1280x720,LocalVideoQuality=74,RemoteVideoQuality=49,OnlineVideoQuality=49,SubtitleSize=100,"
    "AudioBoost=100,MusicBitrate=192";

class ClientPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override { TestSettings::Install(); }

  // A store over a file in the test folder (or in a folder that does not
  // exist, so that no write succeeds) holding `text` as the preference.
  LinuxPreferences& Store(const std::string& text, bool writable = true) {
    // The old store is gone before its file is removed and the path opened again, so no text from
    // an earlier case carries over.
    store_.reset();
    std::filesystem::remove(environment_.path("Preferences.xml"));
    store_.emplace(environment_.path(writable ? "Preferences.xml" : "missing/Preferences.xml"), std::nullopt);
    store_->addPreference("DlnaClientPreferences", "", PreferenceFlags::None, "dlna");
    if (!text.empty()) store_->setString("DlnaClientPreferences", text);
    return *store_;
  }

  // The table test loads case after case into the same list_ and expects just the latest entries
  // back, so a load must replace the list's contents.
  ClientPreferencesList& Load(const std::string& text) {
    LoadDlnaClientPreferences(list_, Store(text));
    return list_;
  }

  const LogCapture log_;
  const TempEnvironment environment_;
  std::optional<LinuxPreferences> store_;
  ClientPreferencesList list_;
};

TEST_F(ClientPreferencesTest, ParsingTheText) {
  struct Case {
    std::string text;
    // The list written back: parsed entries, then the unread ones.
    std::string written;
    // Text to be logged exactly once; empty means that no line may contain "ERROR".
    std::string error;
  };
  const std::string defaults = kDefaults;
  // The accepted and refused values mark the limits: SubtitleSize takes 25 but not 24, AudioBoost
  // 400 but not 401, LocalVideoQuality 0 but not 100. One bad setting turns its whole entry into
  // kept text, while LocalQ, RemoteQ and OnlineMaxResolution are passed over without an error.
  // When an entry names several keys the last one counts, so "IP=1,Client=TV,client=Other" becomes
  // "Client=Other".
  const Case cases[] = {
      {"", "", ""},
      {"IP=192.168.1.20,DirectPlay=FALSE",
       "IP=192.168.1.20,DirectPlay=false" + defaults.substr(std::string(",DirectPlay=true").size()), ""},
      {" client = Living Room TV , musicbitrate = 320 ",
       "Client=Living Room TV" + defaults.substr(0, defaults.size() - 3) + "320", ""},
      {"IP=10.0.0.5;", "IP=10.0.0.5" + defaults, ""},
      {"IP=10.0.0.5,;; ,;IP=10.0.0.6", "IP=10.0.0.5" + defaults + ";IP=10.0.0.6" + defaults, ""},
      {"IP=10.0.0.5,LocalQ=3,RemoteQ=x,OnlineMaxResolution=1", "IP=10.0.0.5" + defaults, ""},
      {"DirectPlay=false", "Client=,DirectPlay=false" + defaults.substr(std::string(",DirectPlay=true").size()), ""},
      {"IP=1,Client=TV,client=Other", "Client=Other" + defaults, ""},
      {"IP=10.0.0.5,LocalResolution=1280:720,SubtitleSize=+25,AudioBoost=400,LocalVideoQuality=0,MusicBitrate=32",
       "IP=10.0.0.5,DirectPlay=true,DirectStream=true,LocalResolution=1280x720,RemoteResolution=1280x720,"
       "OnlineResolution=1280x720,LocalVideoQuality=0,RemoteVideoQuality=49,OnlineVideoQuality=49,"
       "SubtitleSize=25,AudioBoost=400,MusicBitrate=32",
       ""},
      // Entries that cannot be read are kept as text, after the others.
      {"IP=10.0.0.5,MusicBitrate=16", "IP=10.0.0.5,MusicBitrate=16",
       "ERROR - Parsing DlnaClientPreferences: invalid setting 'MusicBitrate' value: 16"},
      {"IP=10.0.0.5, Foo = 1 ;IP=10.0.0.6", "IP=10.0.0.6" + defaults + ";IP=10.0.0.5, Foo = 1",
       "ERROR - Parsing DlnaClientPreferences: invalid parameter 'Foo'"},
      {"IP=a=b", "IP=a=b", "ERROR - Parsing DlnaClientPreferences: invalid parameter 'IP=a=b'"},
      {"IP", "IP", "ERROR - Parsing DlnaClientPreferences: invalid parameter 'IP'"},
      {"IP=1,DirectPlay=yes", "IP=1,DirectPlay=yes",
       "ERROR - Parsing DlnaClientPreferences: invalid setting 'DirectPlay' value: yes"},
      {"IP=1,LocalVideoQuality=100", "IP=1,LocalVideoQuality=100", "invalid setting 'LocalVideoQuality' value: 100"},
      {"IP=1,RemoteVideoQuality=-1", "IP=1,RemoteVideoQuality=-1", "invalid setting 'RemoteVideoQuality' value: -1"},
      {"IP=1,SubtitleSize=24", "IP=1,SubtitleSize=24", "invalid setting 'SubtitleSize' value: 24"},
      {"IP=1,AudioBoost=401", "IP=1,AudioBoost=401", "invalid setting 'AudioBoost' value: 401"},
      {"IP=1,MusicBitrate=3 20", "IP=1,MusicBitrate=3 20", "invalid setting 'MusicBitrate' value: 3 20"},
      {"IP=1,OnlineResolution=0x0", "IP=1,OnlineResolution=0x0", "invalid setting 'OnlineResolution' value: 0x0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const LogCapture log;
    Load(c.text);
    EXPECT_EQ(FormatDlnaClientPreferences(list_), c.written);
    if (!c.error.empty()) {
      EXPECT_EQ(log.count(c.error), 1u);
    } else {
      EXPECT_EQ(log.count("ERROR"), 0u);
    }
  }
}

TEST_F(ClientPreferencesTest, LookupByProfileNameAndAddress) {
  Load(
      "IP=10.0.0.5,MusicBitrate=64;Client=Living Room TV,MusicBitrate=128;IP=10.0.0.6,MusicBitrate=256;"
      "Client=living room tv,MusicBitrate=100;DirectPlay=false");
  // 0 stands for no entry and cannot be mistaken for one here: the keyed entries have bitrates
  // from 64 to 256, and the keyless last entry has the default 192.
  const auto bitrate = [this](std::string_view name, std::string_view address) {
    const auto entry = FindClientPreferences(list_, name, address);
    return entry ? entry->musicBitrate : 0;
  };
  EXPECT_EQ(bitrate("Living Room TV", "10.0.0.5"), 64);  // the first match in the text
  // Names ignore case, so two entries fit; the earlier one, 128, wins over 100.
  EXPECT_EQ(bitrate("LIVING ROOM TV", "10.0.0.9"), 128);
  EXPECT_EQ(bitrate("", "10.0.0.6"), 256);
  EXPECT_EQ(bitrate("10.0.0.6", ""), 0);  // keys of one kind only match that kind
  EXPECT_EQ(bitrate("", ""), 0);          // the entry with an empty key is never found
  EXPECT_EQ(bitrate("Kitchen", "10.0.0.1"), 0);
}

TEST_F(ClientPreferencesTest, SavingKeepsEveryEntry) {
  Load("Client=TV,DirectPlay=false;IP=1.1.1.1,Foo=1;");
  // Foo is unknown, so its entry is held as text; the entry added here is still written ahead of
  // it.
  AddClientPreferences(list_, MakeClientPreferences("10.0.0.7"));
  ASSERT_TRUE(SaveDlnaClientPreferences(list_, *store_));
  const std::string saved = store_->getString("DlnaClientPreferences");
  EXPECT_EQ(saved, "Client=TV,DirectPlay=false" + std::string(kDefaults).substr(16) + ";IP=10.0.0.7" + kDefaults +
                       ";IP=1.1.1.1,Foo=1");

  // What was saved reads back the same.
  LinuxPreferences again(environment_.path("Preferences.xml"), std::nullopt);
  again.addPreference("DlnaClientPreferences", "", PreferenceFlags::None, "dlna");
  ClientPreferencesList reloaded;
  LoadDlnaClientPreferences(reloaded, again);
  EXPECT_EQ(FormatDlnaClientPreferences(reloaded), saved);
  ASSERT_EQ(reloaded.entries().size(), 2u);
  EXPECT_EQ(reloaded.entries()[1]->keyKind, ClientPreferences::kAddressKey);
}

TEST_F(ClientPreferencesTest, FailedSaveIsReported) {
  LoadDlnaClientPreferences(list_, Store("", /*writable=*/false));
  AddClientPreferences(list_, MakeClientPreferences("10.0.0.7"));
  EXPECT_FALSE(SaveDlnaClientPreferences(list_, *store_));
  EXPECT_EQ(log_.count("ERROR - Unable to save DlnaClientPreferences"), 1u);
}

TEST_F(ClientPreferencesTest, ChangesReplaceEntriesWhole) {
  Load("IP=10.0.0.5;IP=10.0.0.6");
  const auto found = FindClientPreferences(list_, "", "10.0.0.5");
  ASSERT_TRUE(found);
  auto changed = std::make_shared<ClientPreferences>(*found);
  changed->musicBitrate = 320;
  ReplaceClientPreferences(list_, found, changed);
  // The holder of the old entry still sees it as it was.
  EXPECT_EQ(found->musicBitrate, 192);
  EXPECT_EQ(FindClientPreferences(list_, "", "10.0.0.5")->musicBitrate, 320);
  ASSERT_EQ(list_.entries().size(), 2u);
  // The new entry takes the old one's place, which keeps the order that first-match lookups depend
  // on.
  EXPECT_EQ(list_.entries()[0], changed);

  // An entry not in the list is appended.
  ReplaceClientPreferences(list_, found, MakeClientPreferences("10.0.0.8"));
  // found left the list with the first replacement, so it counts as absent, as null does: 2 + 2
  // entries.
  ReplaceClientPreferences(list_, nullptr, MakeClientPreferences("10.0.0.9"));
  EXPECT_EQ(list_.entries().size(), 4u);
}

TEST_F(ClientPreferencesTest, ReadersNeverSeeAnEntryChange) {
  // Both fields start at their default of 100, so readers see them equal even before the first
  // replacement.
  Load("Client=TV");
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        const auto entry = FindClientPreferences(list_, "TV", "");
        // Each replacement sets both fields together.
        if (entry && entry->subtitleSize != entry->audioBoost) ++torn;
      }
    });
  }
  for (int value = 100; value <= 400; ++value) {
    const auto current = FindClientPreferences(list_, "TV", "");
    // The copy is finished before it is put in the list; writing through current instead would let
    // a reader see one field new and the other old.
    auto changed = std::make_shared<ClientPreferences>(*current);
    changed->subtitleSize = value;
    changed->audioBoost = value;
    ReplaceClientPreferences(list_, current, changed);
  }
  // Set after the last replacement, and the joins come before torn is read, so every reader's
  // count is in.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(FindClientPreferences(list_, "TV", "")->audioBoost, 400);
}

}  // namespace

/*
 * Checks the preference folders of a DLNA server's container tree: a folder per setting, an option
 * per value, and under each option a set action that stores the value for the client that opens
 * it. A table of expected folders drives both the check of the tree's shape and the check that
 * each value survives saving. The fixture builds a container table, an in-memory preference store
 * and a client list. A test usually loads the list from text, stores values through set actions,
 * then reads the saved text into a separate list, so that what was persisted is checked apart from
 * what is in memory.
 */
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dlna_server/ContainerTree.h"
#include "dlna_server/PreferenceFolders.h"
#include "support/LogCapture.h"
#include "support/MemoryPreferences.h"
#include "support/ServerRecord.h"
#include "support/TestSettings.h"

namespace {

// Key in the store under which the whole client list is kept as one string, its entries separated
// by ";".
constexpr const char* kClientPreferencesId = "DlnaClientPreferences";
constexpr const char* kVideoPreferencesId = "f0ab4250-3f5c-49a6-a9eb-c4ca01b9faec";
constexpr const char* kMusicPreferencesId = "d3611e72-8a03-424c-90fd-7dea335ecf7d";
constexpr const char* kDirectPlayId = "2b34ec14-d674-4421-a8e6-f393af4e54ce";
constexpr const char* kLocalResolutionId = "1bcb51e3-0846-4d88-9960-9b78e2a53f7c";
constexpr const char* kSubtitleSizeId = "c3588f27-26cb-4b2d-8cd9-453fd3fa12ce";

// One value of a preference folder. For resolutions the value is the height alone while the id
// carries both dimensions: "720p" has value 720 and suffix "1280x720". For the other kinds the
// suffix is the value written as text.
struct ExpectedOption {
  std::string title;
  int32_t value;
  // The end of the option's id, after the folder's id and "_".
  std::string idSuffix;
};

// One preference folder and the Preferences folder it belongs to. The options are in the order the
// tree must list them, since they are compared by index.
struct ExpectedPreference {
  std::string preferencesId;
  std::string title;
  std::string id;
  PreferenceOptionKind kind;
  std::vector<ExpectedOption> options;
};

// Builds the expected folders in tree order. The order matters twice: the options are matched by
// position, and the ids of the folders sharing a parent must equal that parent's child list
// exactly.
std::vector<ExpectedPreference> ExpectedPreferenceFolders() {
  using Kind = PreferenceOptionKind;
  const std::vector<ExpectedOption> onOff = {{"Enabled", 1, "1"}, {"Disabled", 0, "0"}};
  const std::vector<ExpectedOption> resolutions = {{"1080p", 1080, "1920x1080"},
                                                   {"720p", 720, "1280x720"},
                                                   {"480p", 480, "720x480"},
                                                   {"320p", 320, "480x320"},
                                                   {"240p", 240, "320x240"}};
  const std::vector<ExpectedOption> qualities = {
      {"Highest", 99, "99"}, {"High", 74, "74"}, {"Medium", 49, "49"}, {"Low", 24, "24"}};
  const std::string video = kVideoPreferencesId;
  return {
      {video, "Direct Play", kDirectPlayId, Kind::DirectPlay, onOff},
      {video, "Direct Stream", "20511860-52b5-42d2-87b8-f3fbf327bf73", Kind::DirectStream, onOff},
      {video, "Local Resolution", kLocalResolutionId, Kind::LocalResolution, resolutions},
      {video, "Local Video Quality", "52557847-e9d7-49f6-b9fa-e6b54923190d", Kind::LocalVideoQuality, qualities},
      {video, "Remote Resolution", "20601bf7-4e3e-4ce1-b23a-bf2a6e733604", Kind::RemoteResolution, resolutions},
      {video, "Remote Video Quality", "68d268a3-4f11-4d40-a738-b456c69e7737", Kind::RemoteVideoQuality, qualities},
      {video, "Online Resolution", "ae5f8ee8-bb0c-4b77-899f-728fa3929640", Kind::OnlineResolution, resolutions},
      {video, "Online Video Quality", "e662010b-3afe-4695-a60d-0a5a7ed35892", Kind::OnlineVideoQuality, qualities},
      {video,
       "Subtitle Size",
       kSubtitleSizeId,
       Kind::SubtitleSize,
       {{"Tiny", 60, "60"}, {"Small", 80, "80"}, {"Normal", 100, "100"}, {"Large", 160, "160"}, {"Huge", 250, "250"}}},
      {video,
       "Audio Boost",
       "8fc57947-ba5c-4efe-b550-e88b0ac9a17e",
       Kind::AudioBoost,
       {{"None", 100, "100"}, {"Small", 150, "150"}, {"Large", 200, "200"}, {"Huge", 250, "250"}}},
      {kMusicPreferencesId,
       "Music Transcode Bitrate",
       "88d79be9-9512-4109-9619-b75b0352def8",
       Kind::MusicBitrate,
       {{"320kbps", 320, "320"},
        {"256kbps", 256, "256"},
        {"224kbps", 224, "224"},
        {"192kbps", 192, "192"},
        {"160kbps", 160, "160"},
        {"128kbps", 128, "128"},
        {"96kbps", 96, "96"},
        {"64kbps", 64, "64"}}},
  };
}

class PreferenceFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSettings::Install();
    // The second server is built with its last two arguments empty; the music and video preference
    // folders are expected all the same.
    BuildContainerTree(table_, ServerRecord("local", "http://127.0.0.1:32400/", ""), ServerRecord("online", "", ""));
  }

  TarnContainerMappingHandle Find(const std::string& id) const { return FindContainerMapping(table_, id); }
  // The set action under the option `optionId`.
  const TarnContainerMapping& SetAction(const std::string& optionId) const { return *Find(optionId)->children.at(0); }

  // Loads the list from the store's preference text.
  void Load(const std::string& text) {
    if (!text.empty()) store_.setString(kClientPreferencesId, text);
    LoadDlnaClientPreferences(list_, store_);
  }
  std::string Saved() const { return store_.getString(kClientPreferencesId); }
  // The list read back from what was saved.
  std::vector<ClientPreferencesHandle> ReadBack() const {
    // A separate list makes the result depend on the saved text alone, not on changes that only
    // reached list_.
    ClientPreferencesList list;
    LoadDlnaClientPreferences(list, store_);
    return list.entries();
  }

  // Does what opening the option's set action from this address would do. The result holds the
  // folder to list again and the client's entry with its values.
  PreferenceSetResult Store(const std::string& optionId, const std::string& address) {
    return StorePreferenceSet(table_, SetAction(optionId), list_, address, store_);
  }

  ContainerTable table_;
  MemoryPreferences store_;
  ClientPreferencesList list_;
};

TEST_F(PreferenceFoldersTest, EveryPreferenceFolderHasItsOptionsAndSetActions) {
  // Child ids gathered per Preferences folder during the walk, in expected order, to be compared
  // with the real child lists afterwards.
  std::map<std::string, std::vector<std::string>> preferencesChildren;
  for (const ExpectedPreference& expected : ExpectedPreferenceFolders()) {
    SCOPED_TRACE(expected.title);
    preferencesChildren[expected.preferencesId].push_back(expected.id);
    const TarnContainerMappingHandle folder = Find(expected.id);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->title, expected.title);
    // Bit 0x1 is set at every level checked here, and each level below Preferences adds one bit of
    // its own: 0x8 for a folder, 0x10 for an option, 0x20 for a set action.
    EXPECT_EQ(folder->flags, 0x9U);
    EXPECT_EQ(folder->parentObjectId, expected.preferencesId);
    // Must stop the test on a mismatch, because the loop indexes the folder's children by the
    // expected count.
    ASSERT_EQ(folder->children.size(), expected.options.size());
    for (size_t i = 0; i < expected.options.size(); ++i) {
      const ExpectedOption& want = expected.options[i];
      const TarnContainerMapping& option = *folder->children[i];
      SCOPED_TRACE(want.title);
      EXPECT_EQ(option.id, expected.id + "_" + want.idSuffix);
      // The id lookup and the folder's child list must share the same node, not hold equal copies.
      EXPECT_EQ(Find(option.id), folder->children[i]);
      EXPECT_EQ(option.title, want.title);
      EXPECT_EQ(option.flags, 0x11U);
      EXPECT_EQ(option.optionKind, expected.kind);
      EXPECT_EQ(option.optionValue, want.value);
      EXPECT_EQ(option.parentObjectId, expected.id);
      ASSERT_EQ(option.children.size(), 1U);
      const TarnContainerMapping& set = *option.children[0];
      EXPECT_EQ(set.id, option.id + "_Set");
      EXPECT_EQ(set.title, "Success");
      EXPECT_EQ(set.flags, 0x21U);
      EXPECT_EQ(set.parentObjectId, option.id);
      EXPECT_TRUE(set.children.empty());
      // The set action hangs in the tree but has no entry of its own in the id table; it is
      // reached only through its option.
      EXPECT_FALSE(Find(set.id));
    }
  }
  const std::pair<const char*, const char*> preferencesFolders[] = {
      {kVideoPreferencesId, "94467912-bd40-4d2f-ad25-7b8423f7b05a"},
      {kMusicPreferencesId, "abe6121c-1731-4683-815c-89e1dcd2bf11"}};
  for (const auto& [id, rootId] : preferencesFolders) {
    const TarnContainerMappingHandle preferences = Find(id);
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->title, "Preferences");
    EXPECT_EQ(preferences->flags, 0x1U);
    EXPECT_EQ(preferences->parentObjectId, rootId);
    std::vector<std::string> children;
    for (const auto& child : preferences->children) children.push_back(child->id);
    // Comparing whole lists catches a missing, extra or misplaced folder, which looking up each
    // folder by id would not.
    EXPECT_EQ(children, preferencesChildren[id]);
    EXPECT_EQ(Find(rootId)->children.back(), preferences);
  }
}

TEST_F(PreferenceFoldersTest, TitlesShowTheClientsCurrentValue) {
  ClientPreferences entry;
  const TarnContainerMapping& directPlay = *Find(kDirectPlayId);
  EXPECT_EQ(PreferenceFolderTitle(directPlay, entry), "Direct Play [Enabled]");
  EXPECT_EQ(PreferenceOptionTitle(*directPlay.children[0], entry), "[x] Enabled");
  EXPECT_EQ(PreferenceOptionTitle(*directPlay.children[1], entry), "Disabled");
  entry.directPlay = false;
  EXPECT_EQ(PreferenceFolderTitle(directPlay, entry), "Direct Play [Disabled]");
  // No option has the value 500, so no title is selected and the brackets stay empty.
  entry.subtitleSize = 500;
  EXPECT_EQ(PreferenceFolderTitle(*Find(kSubtitleSizeId), entry), "Subtitle Size []");
}

TEST_F(PreferenceFoldersTest, FoldersUseTheAddressEntryOrANewOne) {
  Load("Client=10.0.0.5,DirectStream=false;IP=10.0.0.5,DirectPlay=false");
  const ClientPreferencesHandle found = PreferencesForAddress(list_, "10.0.0.5");
  EXPECT_EQ(found, list_.entries().at(1));

  const ClientPreferencesHandle made = PreferencesForAddress(list_, "10.0.0.6");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->keyKind, ClientPreferences::kAddressKey);
  EXPECT_EQ(made->key, "10.0.0.6");
  EXPECT_TRUE(made->directPlay);
  // Asking for an unknown address gives an entry with defaults but doesn't add it to the list;
  // only storing a value does that.
  EXPECT_EQ(list_.entries().size(), 2U);
}

TEST_F(PreferenceFoldersTest, OpeningAValueStoresItForTheClientAddressAndSavesTheList) {
  const std::string before = "Client=TV,MusicBitrate=320;IP=10.0.0.9,DirectPlay=false";
  Load(before);

  // A new client: its address entry is appended with the defaults and the value.
  PreferenceSetResult result = Store(std::string(kLocalResolutionId) + "_1280x720", "10.0.0.5");
  EXPECT_EQ(result.folder, Find(kLocalResolutionId));
  ASSERT_TRUE(result.entry);
  EXPECT_EQ(PreferenceOptionTitle(*result.folder->children[1], *result.entry), "[x] 720p");
  const std::string saved = Saved();
  // The entry is written in full, not just the changed setting, and comes last. The leading ";"
  // shows that it follows the entries loaded before.
  EXPECT_TRUE(saved.ends_with(
      ";IP=10.0.0.5,DirectPlay=true,DirectStream=true,LocalResolution=1280x720,RemoteResolution=1280x720,"
      "OnlineResolution=1280x720,LocalVideoQuality=74,RemoteVideoQuality=49,OnlineVideoQuality=49,SubtitleSize=100,"
      "AudioBoost=100,MusicBitrate=192"))
      << saved;

  // The same client again: its entry changes, no second one is added.
  result = Store(std::string(kDirectPlayId) + "_0", "10.0.0.5");
  EXPECT_EQ(result.folder, Find(kDirectPlayId));
  // A client with an entry: that entry changes in its place.
  Store(std::string(kSubtitleSizeId) + "_250", "10.0.0.9");

  const std::vector<ClientPreferencesHandle> entries = ReadBack();
  // Two loaded entries and one new client make three, although the new client stored two values.
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_EQ(entries[0]->key, "TV");
  EXPECT_EQ(entries[0]->musicBitrate, 320);
  EXPECT_EQ(entries[1]->key, "10.0.0.9");
  EXPECT_FALSE(entries[1]->directPlay);
  EXPECT_EQ(entries[1]->subtitleSize, 250);
  EXPECT_EQ(entries[2]->key, "10.0.0.5");
  EXPECT_EQ(entries[2]->keyKind, ClientPreferences::kAddressKey);
  EXPECT_EQ(entries[2]->localResolution, Resolution(1280, 720));
  EXPECT_FALSE(entries[2]->directPlay);
  // Both changes of the new client must be in one entry: the second store, of Direct Play, must
  // not have reset the 720p of the first.
  EXPECT_EQ(PreferenceFolderTitle(*Find(kLocalResolutionId), *entries[2]), "Local Resolution [720p]");
  EXPECT_EQ(PreferencesForAddress(list_, "10.0.0.5")->localResolution, Resolution(1280, 720));
}

// Each option, opened by a new client, is the selected one of its folder once
// the saved preference is read back.
TEST_F(PreferenceFoldersTest, EveryOptionIsSelectedAfterItIsStoredAndReadBack) {
  for (const ExpectedPreference& preference : ExpectedPreferenceFolders()) {
    for (const ExpectedOption& option : preference.options) {
      SCOPED_TRACE(preference.title + " " + option.title);
      // Load("") doesn't touch the store, so without this the previous option's saved entry would
      // come back and the client would no longer be new.
      store_.remove(kClientPreferencesId);
      Load("");
      const PreferenceSetResult result = Store(preference.id + "_" + option.idSuffix, "10.0.0.7");
      ASSERT_EQ(result.folder, Find(preference.id));
      const std::vector<ClientPreferencesHandle> entries = ReadBack();
      ASSERT_EQ(entries.size(), 1U);
      EXPECT_EQ(SelectedOptionTitle(*result.folder, *entries[0]), option.title);
    }
  }
}

TEST_F(PreferenceFoldersTest, NothingIsStoredWithoutAnAddressOrForANodeThatIsNoSetAction) {
  // Has to exist before the calls whose errors it counts.
  const LogCapture log;
  Load("IP=10.0.0.9,DirectPlay=false");
  const std::string before = Saved();

  const PreferenceSetResult noAddress = Store(std::string(kDirectPlayId) + "_1", "");
  // The folder is still listed, with the values as they were.
  EXPECT_EQ(noAddress.folder, Find(kDirectPlayId));
  ASSERT_TRUE(noAddress.entry);
  EXPECT_EQ(log.errorCount("StorePreferenceSet - no client address"), 1U);

  const TarnContainerMapping& option = *Find(std::string(kDirectPlayId) + "_1");
  // The address is valid and the node is the option itself, not its set action, so the refusal can
  // only come from the node. Unlike the missing address, this gives neither a folder nor an entry.
  const PreferenceSetResult notASet = StorePreferenceSet(table_, option, list_, "10.0.0.9", store_);
  EXPECT_FALSE(notASet.folder);
  EXPECT_FALSE(notASet.entry);
  // The shorter text matches both messages, so 2 means that the second call logged exactly one
  // error of its own.
  EXPECT_EQ(log.errorCount("StorePreferenceSet - "), 2U);

  EXPECT_EQ(Saved(), before);
  // The in-memory list must be unchanged too: no entry for the empty address was appended.
  EXPECT_EQ(list_.entries().size(), 1U);
}

// Renderers may open values from several threads at once; every change of
// one client ends up in its one entry.
TEST_F(PreferenceFoldersTest, ConcurrentChangesOfOneClientAreAllKept) {
  Load("");
  // Each option belongs to a different folder, so no thread overwrites another's setting and all
  // nine must hold at the end. Values such as a bitrate of 64 against the default 192 make a lost
  // change visible.
  const std::vector<std::string> options = {
      std::string(kDirectPlayId) + "_0",
      "20511860-52b5-42d2-87b8-f3fbf327bf73_0",
      std::string(kLocalResolutionId) + "_720x480",
      "20601bf7-4e3e-4ce1-b23a-bf2a6e733604_320x240",
      "ae5f8ee8-bb0c-4b77-899f-728fa3929640_1920x1080",
      "52557847-e9d7-49f6-b9fa-e6b54923190d_24",
      std::string(kSubtitleSizeId) + "_60",
      "8fc57947-ba5c-4efe-b550-e88b0ac9a17e_250",
      "88d79be9-9512-4109-9619-b75b0352def8_64",
  };
  // Holds every thread until all have arrived, so the stores overlap as much as possible. The
  // count must equal the number of threads, or they would wait for ever.
  std::latch start(static_cast<std::ptrdiff_t>(options.size()));
  std::vector<std::thread> threads;
  for (const std::string& option : options) {
    threads.emplace_back([&, option] {
      start.arrive_and_wait();
      Store(option, "10.0.0.8");
    });
  }
  for (std::thread& thread : threads) thread.join();

  const std::vector<ClientPreferencesHandle> entries = list_.entries();
  // Two threads that both found no entry for the address and each appended one would leave more
  // than one here.
  ASSERT_EQ(entries.size(), 1U);
  // Checks every change in the same entry, so one made on an outdated copy and written over
  // another's would show as an unselected option.
  for (const std::string& option : options) EXPECT_TRUE(Find(option)->isSelected(*entries[0])) << option;
  EXPECT_EQ(ReadBack().size(), 1U);
}

}  // namespace

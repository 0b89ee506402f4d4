/*
 * Drives the profile manager over real files in a temporary system and user folder. getProfile()
 * loads one path, keeps the result in a cache and, when asked, follows redirects to files of the
 * given name; the iterator walks both folders with the manager it is handed. The tests rewrite
 * files between calls and compare handles, which tells a cached profile from one read again.
 */
#include "client_profiles/ClientProfileManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client_profiles/ClientProfileIterator.h"
#include "support/LogCapture.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

class ClientProfileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { TestSettings::Install(); }

  // Writes a one-profile file named `file` in `folder` and answers its path.
  static std::string WriteProfile(const std::string& folder, const std::string& file, const std::string& name,
                                  const std::string& redirect = "") {
    // Name and redirect go into the attributes unescaped, so they must not hold double quotes, '<'
    // or '&'.
    std::string xml = "<Client name=\"" + name + "\"";
    if (!redirect.empty()) xml += " redirect=\"" + redirect + "\"";
    return WriteFile(folder, file, xml + " />");
  }

  static std::string WriteFile(const std::string& folder, const std::string& file, const std::string& text) {
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + file;
    // The temporary stream closes at the end of its statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }

  // Made first: the first capture moves the environment to its own folder.
  const LogCapture log_;
  const TempEnvironment environment_;
  // Initialised after environment_, as members are in order of declaration, because both folders
  // are derived from it.
  const std::string system_ = GetSystemProfilesDirectory();
  const std::string user_ = GetUserProfilesDirectory();
  ClientProfileManager manager_;
};

TEST_F(ClientProfileManagerTest, FoldersFollowTheEnvironment) {
  EXPECT_EQ(system_, environment_.path("resources/Profiles"));
  EXPECT_EQ(user_, environment_.path("support/Tarn Media Server/Profiles"));
}

TEST_F(ClientProfileManagerTest, CacheKeepsTwentyByFirstLoad) {
  std::vector<std::string> paths;
  for (int i = 0; i < 21; ++i)
    paths.push_back(WriteProfile(system_, "P" + std::to_string(i) + ".xml", "P" + std::to_string(i)));

  const auto first = manager_.getProfile(paths[0], false);
  ASSERT_TRUE(first);
  // A cached path is not read again: the changed file is not seen.
  WriteProfile(system_, "P0.xml", "P0 changed");
  for (int i = 1; i < 21; ++i) {
    ASSERT_TRUE(manager_.getProfile(paths[i], false));
    // Hits do not refresh an entry's place.
    if (i < 20) {
      // Left out at i = 20: that load has just dropped P0, and asking for it here would read it
      // again too early and push out P1.
      EXPECT_EQ(manager_.getProfile(paths[0], false), first);
    }
  }

  // The 21st load dropped the first: it is read again, which drops the second.
  const auto reloaded = manager_.getProfile(paths[0], false);
  ASSERT_TRUE(reloaded);
  // first is still held, so its address cannot be reused and different handles do mean a second
  // load.
  EXPECT_NE(reloaded, first);
  EXPECT_EQ(reloaded->name, "P0 changed");
  const auto third = manager_.getProfile(paths[2], false);
  WriteProfile(system_, "P1.xml", "P1 changed");
  WriteProfile(system_, "P2.xml", "P2 changed");
  // Still a hit: the cache holds P2 to P20 and P0, twenty in all, so the rewritten file is not
  // looked at.
  EXPECT_EQ(manager_.getProfile(paths[2], false), third);
  EXPECT_EQ(manager_.getProfile(paths[1], false)->name, "P1 changed");
  // ... and loading the second again dropped the third.
  EXPECT_EQ(manager_.getProfile(paths[2], false)->name, "P2 changed");
}

TEST_F(ClientProfileManagerTest, FilesThatDoNotGiveOneProfile) {
  const std::string broken = WriteFile(system_, "Broken.xml", "<Client>");
  const std::string two = WriteFile(system_, "Two.xml", "<Clients><Client name='a'/><Client name='b'/></Clients>");
  const std::string one = WriteFile(system_, "One.xml", "<Clients><Client name='only'/></Clients>");
  const std::string none = WriteFile(system_, "None.xml", "<Clients/>");

  EXPECT_FALSE(manager_.getProfile(broken, false));
  EXPECT_EQ(log_.count("ERROR - Unable to read client profile file: " + broken), 1u);
  // Loaded by path, a file must give exactly one profile; a Clients root is fine as long as it
  // holds one, as One.xml shows.
  EXPECT_FALSE(manager_.getProfile(two, false));
  EXPECT_EQ(log_.count("ERROR - Client profile cannot contain 2 profiles"), 1u);
  EXPECT_FALSE(manager_.getProfile(none, false));
  EXPECT_EQ(log_.count("ERROR - Client profile cannot contain 0 profiles"), 1u);
  ASSERT_TRUE(manager_.getProfile(one, false));
  EXPECT_EQ(manager_.getProfile(one, false)->name, "only");

  // A failed file is not cached: mended, it loads.
  WriteProfile(system_, "Broken.xml", "Mended");
  ASSERT_TRUE(manager_.getProfile(broken, false));
  EXPECT_EQ(manager_.getProfile(broken, false)->name, "Mended");
}

TEST_F(ClientProfileManagerTest, RedirectsAreFollowedOnRequest) {
  const std::string a = WriteProfile(system_, "A.xml", "A", "B");
  WriteProfile(system_, "B.xml", "B", "C");
  WriteProfile(system_, "C.xml", "C from system");
  WriteProfile(user_, "C.xml", "C from user");
  const std::string toNowhere = WriteProfile(system_, "D.xml", "D", "Nowhere");
  const std::string toBrokenUser = WriteProfile(system_, "E.xml", "E", "F");
  WriteProfile(system_, "F.xml", "F from system");
  WriteFile(user_, "F.xml", "<Client/>");

  EXPECT_EQ(manager_.getProfile(a, false)->name, "A");
  // The chain is followed to its end, the user folder first.
  EXPECT_EQ(manager_.getProfile(a, true)->name, "C from user");
  // Following the chain left B cached as itself, not as the profile it leads to.
  EXPECT_EQ(manager_.getProfile(system_ + "/B.xml", false)->name, "B");
  EXPECT_FALSE(manager_.getProfile(toNowhere, true));
  EXPECT_EQ(log_.count("ERROR - Client profile \"" + toNowhere +
                       "\" redirects to \"Nowhere\", for which no profile "
                       "file exists"),
            1u);
  EXPECT_EQ(manager_.getProfile(toNowhere, false)->name, "D");
  // The user's F.xml lacks a name and fails, and the system's F.xml is not used in its stead: the
  // first file found decides.
  EXPECT_FALSE(manager_.getProfile(toBrokenUser, true));
}

TEST_F(ClientProfileManagerTest, RedirectLoopsEndWithAnError) {
  const std::string one = WriteProfile(system_, "Loop1.xml", "Loop1", "Loop2");
  WriteProfile(system_, "Loop2.xml", "Loop2", "Loop3");
  WriteProfile(system_, "Loop3.xml", "Loop3", "Loop1");
  const std::string self = WriteProfile(system_, "Self.xml", "Self", "Self");

  EXPECT_FALSE(manager_.getProfile(one, true));
  EXPECT_FALSE(manager_.getProfile(self, true));
  EXPECT_EQ(log_.count("redirect loop"), 2u);
  EXPECT_EQ(manager_.getProfile(self, false)->name, "Self");
}

TEST_F(ClientProfileManagerTest, ConcurrentFirstLoadsShareOneProfile) {
  const std::string path = WriteProfile(system_, "Shared.xml", "Shared");
  // Sized up front, so that each thread writes an element of its own and none of them moves.
  std::vector<ClientProfileHandle> results(8);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&] { result = manager_.getProfile(path, true); });
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, results[0]);
  EXPECT_TRUE(results[0]);
}

// Collects names in a multiset because folder order is not fixed and, with redirects followed, two
// files can yield the same profile. Names are also appended to order when it is given.
std::multiset<std::string> WalkNames(ClientProfileManager& manager, bool followRedirect,
                                     std::vector<std::string>* order = nullptr) {
  std::multiset<std::string> names;
  ClientProfileIterator walk(followRedirect, manager);
  while (const auto profile = walk.next()) {
    names.insert(profile->name);
    if (order) order->push_back(profile->name);
  }
  return names;
}

TEST_F(ClientProfileManagerTest, WalkPrefersUserFilesAndAddsUserOnlyFilesLast) {
  WriteProfile(system_, "Generic.xml", "Generic");
  WriteProfile(system_, "Shared.xml", "Shared from system");
  WriteProfile(system_, "Upper.XML", "Upper");
  WriteProfile(system_, "Redirecting.xml", "Redirecting", "Generic");
  WriteFile(system_, "Broken.xml", "not xml");
  WriteFile(system_, "notes.txt", "<Client name='not a profile file'/>");
  WriteProfile(user_, "Shared.xml", "Shared from user");
  WriteProfile(user_, "UserOnly.xml", "User only");
  WriteProfile(user_, "UserTwo.xml", "User two");

  std::vector<std::string> order;
  // Broken.xml is passed over without ending the walk, and notes.txt is not taken for a profile
  // file, whereas an upper-case .XML is.
  EXPECT_EQ(WalkNames(manager_, false, &order), (std::multiset<std::string>{"Generic", "Shared from user", "Upper",
                                                                            "Redirecting", "User only", "User two"}));
  ASSERT_EQ(order.size(), 6u);
  // The first four places belong to the system folder's files, in whatever order; the last two may
  // come either way round, hence the set.
  EXPECT_EQ(std::set<std::string>(order.begin() + 4, order.end()), (std::set<std::string>{"User only", "User two"}));
  EXPECT_EQ(log_.count("DEBUG - Overriding \"Shared\" profile with user client profile"), 1u);
  EXPECT_EQ(log_.count("DEBUG - Reading user client profile \"UserOnly\""), 1u);
  // Shared.xml was already used in place of the system's file, so the pass over user files must
  // not yield it again.
  EXPECT_EQ(log_.count("Reading user client profile \"Shared\""), 0u);

  // Following redirects, the redirecting profile yields its target.
  EXPECT_EQ(WalkNames(manager_, true).count("Generic"), 2u);
}

TEST_F(ClientProfileManagerTest, MissingOrUnreadableFolders) {
  EXPECT_TRUE(WalkNames(manager_, false).empty());
  WriteProfile(system_, "Generic.xml", "Generic");
  EXPECT_EQ(WalkNames(manager_, false), (std::multiset<std::string>{"Generic"}));

  // A file where the user folder should be.
  std::filesystem::create_directories(std::filesystem::path(user_).parent_path());
  std::ofstream(user_) << "a file";
  EXPECT_EQ(WalkNames(manager_, false), (std::multiset<std::string>{"Generic"}));
  // Exactly one line in three walks: a missing user folder draws no such line, a file in its place
  // does, and the system's profiles are given all the same.
  EXPECT_EQ(log_.count("ERROR - Unable to read client profiles from path '\"" + user_ + "\"': "), 1u);
}

}  // namespace

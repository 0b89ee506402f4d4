// Module-file checks inside and outside one decision's view of the module
// folder.
#include "media_decisions/CodecAvailabilityScope.h"

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "media_decisions/CodecManager.h"
#include "support/Eventually.h"
#include "support/LogCapture.h"
#include "support/PreferenceTestSupport.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

class CodecAvailabilityScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestSettings::Install();
    manager_.initialize();
  }

  bool h264() const { return manager_.isCodecAvailable("h264", CodecManager::Decoder); }
  bool inScope() const {
    const CodecAvailabilityScope scope;
    return h264();
  }
  // As on a server that ran before: the module folder unchanged for `age`
  // seconds (counted from the fixture's start, so that the same age gives
  // the same time again).
  void settleFolder(std::time_t age) const {
    boost::filesystem::last_write_time(manager_.versionFolder, start_ - age);
  }
  std::string h264Path() const { return manager_.modulePath("h264", CodecManager::Decoder); }

  LogCapture log_;
  TempEnvironment env_;
  CodecManager manager_;
  const std::time_t start_ = std::time(nullptr);
};

TEST_F(CodecAvailabilityScopeTest, AnswersStayForTheScopeAndAreAskedAgainAfterIt) {
  {
    const CodecAvailabilityScope scope;
    EXPECT_FALSE(h264());
    WriteWholeFile(h264Path(), "module");
    EXPECT_FALSE(h264());  // the view taken at the first question
    {
      const CodecAvailabilityScope nested;
      EXPECT_FALSE(h264());
    }
    EXPECT_FALSE(h264());  // a nested scope's end keeps the outer view
  }
  EXPECT_TRUE(h264());

  const CodecAvailabilityScope next;
  EXPECT_TRUE(h264());
  boost::filesystem::remove(h264Path());
  EXPECT_TRUE(h264());
  CodecAvailabilityScope::Forget();  // what an installed module does
  EXPECT_FALSE(h264());
}

TEST_F(CodecAvailabilityScopeTest, ViewsBelongToOneThreadAndOneManager) {
  const CodecAvailabilityScope scope;
  EXPECT_FALSE(h264());
  WriteWholeFile(h264Path(), "module");
  bool elsewhere = false;
  std::thread([&] { elsewhere = h264(); }).join();
  EXPECT_TRUE(elsewhere);

  CodecManager other;
  other.initialize();  // the same folders: a fresh manager asks the disk
  EXPECT_TRUE(other.isCodecAvailable("h264", CodecManager::Decoder));
  EXPECT_FALSE(h264());
}

// A decision's answers serve the thread's next decisions while the folder
// keeps its time, and every change of the folder's entries is seen at the
// next decision.
TEST_F(CodecAvailabilityScopeTest, AnswersOutliveTheScopeOnlyWhileTheFolderIsUnchanged) {
  settleFolder(7200);
  EXPECT_FALSE(inScope());
  WriteWholeFile(h264Path(), "module");
  settleFolder(3600);  // a change gives the folder another time
  EXPECT_TRUE(inScope());
  boost::filesystem::remove(h264Path());
  settleFolder(7200);
  EXPECT_FALSE(inScope());

  // The same time set again over a change: the earlier answer stands, which
  // shows it is not asked again.
  WriteWholeFile(h264Path(), "module");
  settleFolder(7200);
  EXPECT_FALSE(inScope());
  EXPECT_TRUE(h264());  // outside a scope the disk is asked
  CodecAvailabilityScope::Forget();  // what an installed module does
  EXPECT_TRUE(inScope());
}

TEST_F(CodecAvailabilityScopeTest, RecentlyChangedOrOtherFoldersAreAskedAgain) {
  // A change in the clock tick of the folder's last change keeps its time
  // (made here by setting the same recent time again): an answer taken while
  // the folder's time is recent is not carried over.
  settleFolder(0);
  EXPECT_FALSE(inScope());
  WriteWholeFile(h264Path(), "module");
  settleFolder(0);
  EXPECT_TRUE(inScope());

  // Another manager over a fresh folder does not see this one's answers.
  settleFolder(3600);
  EXPECT_TRUE(inScope());
  TempEnvironment otherEnv;
  CodecManager other;
  other.initialize();
  ASSERT_NE(other.versionFolder, manager_.versionFolder);
  const CodecAvailabilityScope scope;
  EXPECT_FALSE(other.isCodecAvailable("h264", CodecManager::Decoder));
  EXPECT_TRUE(h264());
}

// A folder found unchanged twice is trusted for a while without a look:
// what the codec manager installs on any thread is still seen at the next
// decision, and a module placed by other means within about a second.
TEST_F(CodecAvailabilityScopeTest, TrustedFoldersStillSeeInstallsAndOtherChanges) {
  settleFolder(7200);
  EXPECT_FALSE(inScope());
  EXPECT_FALSE(inScope());  // unchanged: trusted from here on

  // Installed on another thread, with the folder's time set back as if
  // nothing changed: only the install itself can tell this thread.
  WriteWholeFile(h264Path(), "module");
  settleFolder(7200);
  std::thread([] { CodecAvailabilityScope::Forget(); }).join();
  EXPECT_TRUE(inScope());
  EXPECT_TRUE(inScope());

  // Removed by other means: the folder's new time is seen at a later check.
  boost::filesystem::remove(h264Path());
  settleFolder(3600);
  EXPECT_TRUE(Eventually([&] { return !inScope(); }, std::chrono::seconds(5)));
}

}  // namespace

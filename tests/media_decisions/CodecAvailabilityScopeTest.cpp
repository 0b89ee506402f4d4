// Module-file checks inside and outside one decision's view of the module
// folder.
#include "media_decisions/CodecAvailabilityScope.h"

#include <ctime>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "media_decisions/CodecManager.h"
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
  // As on a server that ran before: the module folder unchanged for an hour
  // (always the same time, so that setting it again restores it exactly).
  void settleFolder() const { boost::filesystem::last_write_time(manager_.versionFolder, settledTime_); }
  std::string h264Path() const { return manager_.modulePath("h264", CodecManager::Decoder); }

  LogCapture log_;
  TempEnvironment env_;
  CodecManager manager_;
  const std::time_t settledTime_ = std::time(nullptr) - 3600;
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
  settleFolder();
  EXPECT_FALSE(inScope());
  WriteWholeFile(h264Path(), "module");
  EXPECT_TRUE(inScope());  // a new entry gives the folder a new time
  settleFolder();
  EXPECT_TRUE(inScope());
  boost::filesystem::remove(h264Path());
  EXPECT_FALSE(inScope());

  // The folder's time set back over a change: the earlier answer stands,
  // which shows it is not asked again.
  settleFolder();
  EXPECT_FALSE(inScope());
  WriteWholeFile(h264Path(), "module");
  settleFolder();
  EXPECT_FALSE(inScope());
  EXPECT_TRUE(h264());  // outside a scope the disk is asked
  CodecAvailabilityScope::Forget();  // what an installed module does
  EXPECT_TRUE(inScope());
}

TEST_F(CodecAvailabilityScopeTest, RecentlyChangedOrOtherFoldersAreAskedAgain) {
  // Changed a moment ago: a change in the same clock tick would keep the
  // folder's time, so nothing is carried over.
  EXPECT_FALSE(inScope());
  WriteWholeFile(h264Path(), "module");
  boost::filesystem::last_write_time(manager_.versionFolder, std::time(nullptr));
  EXPECT_TRUE(inScope());

  // Another manager over a fresh folder does not see this one's answers.
  settleFolder();
  EXPECT_TRUE(inScope());
  TempEnvironment otherEnv;
  CodecManager other;
  other.initialize();
  ASSERT_NE(other.versionFolder, manager_.versionFolder);
  const CodecAvailabilityScope scope;
  EXPECT_FALSE(other.isCodecAvailable("h264", CodecManager::Decoder));
  EXPECT_TRUE(h264());
}

}  // namespace

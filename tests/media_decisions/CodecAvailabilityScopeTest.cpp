// Module-file checks inside and outside one decision's view of the module
// folder.
#include "media_decisions/CodecAvailabilityScope.h"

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
  std::string h264Path() const { return manager_.modulePath("h264", CodecManager::Decoder); }

  LogCapture log_;
  TempEnvironment env_;
  CodecManager manager_;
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

}  // namespace

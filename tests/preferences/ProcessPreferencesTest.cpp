// The process-wide store reached through LinuxPreferences::Get(). Every test
// case runs in its own process (tms_tests_in_own_processes in tests/CMakeLists.txt), so each
// one meets a store not made yet.
#include "preferences/LinuxPreferences.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/logging/Log.h"
#include "foundation/logging/ServerEvents.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/threads/NoDestructor.h"
#include "support/PreferenceTestSupport.h"
#include "support/TempEnvironment.h"

namespace {

std::string FilePath(const TempEnvironment& env) { return env.path("support/Tarn Media Server/Preferences.xml"); }

// Calls LinuxPreferences::Get() from inside the first change announced, which
// the migrations make while the registry is being built.
class ReenteringSink final : public IServerEventSink {
 public:
  // Runs inside the outer Get(), while the registry is still being built, so the nested Get() has
  // to return the unfinished object instead of waiting for a construction that cannot go on until
  // this call ends.
  void onPreferencesModified(const std::string& id) override {
    // The flag is set before Get() is called, so any further change announced, even by the nested
    // call, returns here and the first observation is kept.
    if (called_.exchange(true)) return;
    Preferences& preferences = LinuxPreferences::Get();
    sawComplete_ = preferences.isComplete();
    sawDefinitions_ = preferences.definitionOrder().size();
    // The cast gives the address of the SettingsSource base, which is what GetSettings() refers to
    // and which may differ from the address of the whole object.
    sawSettingsInstalled_ = &GetSettings() == static_cast<const SettingsSource*>(&preferences);
  }

  std::atomic<bool> called_{false};
  // The starting values of the three records are the opposite of what the test expects, so a sink
  // that recorded nothing cannot pass by accident.
  bool sawComplete_ = true;
  size_t sawDefinitions_ = 0;
  bool sawSettingsInstalled_ = true;
};

}  // namespace

TEST(ProcessPreferencesTest, FirstGetBuildsOnceAndAnswersReentryWithThePartialRegistry) {
  TempEnvironment env;
  // IPNetworkType is left out of the file so that the first start has a value to store and a
  // change to announce.
  WriteWholeFile(FilePath(env), R"(<Preferences LogNumFiles="2" FriendlyName="Den"/>)");
  // Static, because the test subscribes the sink by reference and does not unsubscribe it; a local
  // object would be gone while the event manager could still call it.
  static NoDestructor<ReenteringSink> sink;
  ServerEventManager::GetSingleton().subscribe(kPreferencesModifiedEvent, *sink);

  Preferences& preferences = LinuxPreferences::Get();
  ASSERT_TRUE(sink->called_) << "the first start stores IPNetworkType";
  EXPECT_FALSE(sink->sawComplete_);
  // All definitions are already registered at the time of the re-entry. What is still missing is
  // the complete flag and the installation as settings source.
  EXPECT_EQ(sink->sawDefinitions_, 202u);
  EXPECT_FALSE(sink->sawSettingsInstalled_) << "installed only once complete";

  EXPECT_TRUE(preferences.isComplete());
  EXPECT_EQ(&LinuxPreferences::Get(), &preferences);
  EXPECT_EQ(preferences.definitionOrder().size(), 202u);
  EXPECT_EQ(RootAttributes(FilePath(env)).at("IPNetworkType"), "dualstack");

  // The foundation now reads the real values.
  EXPECT_EQ(&GetSettings(), static_cast<const SettingsSource*>(&preferences));
  EXPECT_EQ(GetSettings().getInt("LogNumFiles"), 2);
  EXPECT_EQ(GetSettings().getString("FriendlyName"), "Den");
  EXPECT_TRUE(GetSettings().getBool("logDebug"));
}

TEST(ProcessPreferencesTest, ConcurrentFirstCallsAllSeeTheCompleteRegistry) {
  TempEnvironment env;
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<const Preferences*> seen(kThreads);
  std::vector<size_t> sizes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // Each thread counts itself in and then spins until all eight have arrived, so that the
      // first calls to Get() overlap as closely as possible.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      const Preferences& preferences = LinuxPreferences::Get();
      seen[i] = &preferences;
      // An incomplete registry is recorded as 0 and fails the check for 202 below. Both vectors
      // have their full size before the threads start and each thread writes its own element, so
      // no lock is needed.
      sizes[i] = preferences.isComplete() ? preferences.definitionOrder().size() : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(sizes[i], 202u);
  }
  // No file was written beforehand, so the single attribute comes from the start itself.
  EXPECT_EQ(RootAttributes(FilePath(env)).size(), 1u) << "the migration ran once";
}

TEST(ProcessPreferencesTest, UnreadableFileFailsEveryGetUntilRepaired) {
  TempEnvironment env;
  WriteWholeFile(FilePath(env), "not xml at all");
  testing::internal::CaptureStderr();
  EXPECT_THROW(LinuxPreferences::Get(), std::runtime_error);
  // The second call must throw as well: a failed build is not remembered as done. The same retry
  // is what lets the repaired file be picked up at the end of this test without a new process.
  EXPECT_THROW(LinuxPreferences::Get(), std::runtime_error);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to load preferences at " + FilePath(env)),
            std::string::npos);
  // A failed load must leave the file as it was, or the user's damaged settings could no longer be
  // repaired by hand.
  EXPECT_EQ(ReadWholeFile(FilePath(env)), "not xml at all");
  EXPECT_EQ(GetSettings().getInt("LogNumFiles"), 5) << "the built-in defaults still answer";

  WriteWholeFile(FilePath(env), R"(<Preferences FriendlyName="Den"/>)");
  EXPECT_EQ(LinuxPreferences::Get().getString("FriendlyName"), "Den");
}

TEST(ProcessPreferencesTest, EmptyFileStartsLikeNoFile) {
  TempEnvironment env;
  // An empty file is no valid XML either, but it counts as a first start, unlike the unreadable
  // text in the test above.
  WriteWholeFile(FilePath(env), "");
  EXPECT_TRUE(LinuxPreferences::Get().getBool("sendCrashReports"));
  EXPECT_EQ(RootAttributes(FilePath(env)).at("IPNetworkType"), "dualstack");
}

TEST(ProcessPreferencesTest, LoggerFollowsTheStore) {
  TempEnvironment env;
  WriteWholeFile(FilePath(env), R"(<Preferences IPNetworkType="ipv4" LogNumFiles="2"/>)");
  const std::string logs = env.path("logs");
  const std::string name = "FollowTest";
  WriteWholeFile(logs + "/" + name + ".log", "live");
  WriteWholeFile(logs + "/" + name + ".1.log", "one");
  WriteWholeFile(logs + "/" + name + ".2.log", "two");

  // The store has to be made before logging is initialized, so that the rotation sees LogNumFiles
  // as 2. With the built-in default of 5, the file holding "two" would be kept under the next
  // number instead of being dropped.
  LinuxPreferences::Get();
  InitializeLogging(name);
  Log::Printf(LogLevel::Info, "started");
  Log::Flush();

  // Two rotated files are kept: the oldest one is gone, not moved further.
  EXPECT_EQ(ReadWholeFile(logs + "/" + name + ".1.log"), "live");
  EXPECT_EQ(ReadWholeFile(logs + "/" + name + ".2.log"), "one");
  EXPECT_FALSE(std::filesystem::exists(logs + "/" + name + ".3.log"));

  // logDebug defaults to true in the registry; LogVerbose to false.
  EXPECT_TRUE(Log::IsEnabled(LogLevel::Debug));
  EXPECT_FALSE(Log::IsEnabled(LogLevel::Verbose));
  // The level follows the changed preference at once; logging is not initialized a second time.
  ASSERT_TRUE(LinuxPreferences::Get().setBool("LogVerbose", true));
  EXPECT_TRUE(Log::IsEnabled(LogLevel::Verbose));
}

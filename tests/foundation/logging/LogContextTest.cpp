/*
 * Checks the per-thread list of context names and the per-thread level bump, both reached through
 * references that tests assign to directly. Names are added and removed by plain calls, by scope
 * objects that undo their own pushes, or by installing a whole replacement list. Because this
 * state outlives a single test on the same thread, the fixture resets it before and after each
 * one.
 */
#include "foundation/logging/LogContext.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

class LogContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetThreadLogContext().clear();
    GetThreadLogLevel() = 0;
  }
  void TearDown() override { SetUp(); }
};

TEST_F(LogContextTest, NamePushedTwiceInNestedScopesIsKeptOnceAndPoppedBalanced) {
  {
    LogContextPush outer("JobRunner");
    {
      LogContextPush inner("JobRunner");
      inner.push("GPU");
      // The repeated name is stored as an empty entry, so the inner scope still has two entries to
      // remove and the outer name survives.
      EXPECT_EQ(GetThreadLogContext(), (LogContextList{"JobRunner", "", "GPU"}));
    }
    EXPECT_EQ(GetThreadLogContext(), LogContextList{"JobRunner"});
  }
  EXPECT_TRUE(GetThreadLogContext().empty());
}

TEST_F(LogContextTest, PopRemovesOnlyWhatIsAskedFor) {
  struct Case {
    int count;
    LogContextList expected;
  };
  // Zero and negative counts remove nothing, while 7 exceeds the three names and just empties the
  // list.
  const Case cases[] = {
      {0, {"A", "B", "C"}}, {-2, {"A", "B", "C"}}, {1, {"A", "B"}}, {3, {}}, {7, {}},
  };
  for (const Case& c : cases) {
    GetThreadLogContext() = {"A", "B", "C"};
    PopLogContexts(c.count);
    EXPECT_EQ(GetThreadLogContext(), c.expected) << "count " << c.count;
  }
}

TEST_F(LogContextTest, ScopedPushIsUndoneWhenTheScopeEndsByAnException) {
  PushLogContext("HttpClient");
  EXPECT_THROW(
      {
        LogContextPush push("GetFile");
        push.push("HttpClient");
        throw std::runtime_error("failed");
      },
      std::runtime_error);
  // Unwinding removes both names pushed through the scope object, but not the equal name pushed
  // before it.
  EXPECT_EQ(GetThreadLogContext(), LogContextList{"HttpClient"});
}

TEST_F(LogContextTest, ScopedLogContextHidesAndRestoresTheCallersNames) {
  GetThreadLogContext() = {"Caller"};
  {
    const ScopedLogContext empty({});
    EXPECT_TRUE(GetThreadLogContext().empty());
    PushLogContext("Leaked");  // never popped: dropped with the installed list
    {
      const ScopedLogContext task({"Poster", "Task"});
      EXPECT_EQ(GetThreadLogContext(), (LogContextList{"Poster", "Task"}));
    }
    EXPECT_EQ(GetThreadLogContext(), LogContextList{"Leaked"});
  }
  EXPECT_EQ(GetThreadLogContext(), LogContextList{"Caller"});

  try {
    const ScopedLogContext empty({"Other"});
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(GetThreadLogContext(), LogContextList{"Caller"});
}

TEST_F(LogContextTest, EveryThreadStartsWithItsOwnEmptyListAndNoLevelBump) {
  GetThreadLogContext() = {"Main"};
  GetThreadLogLevel() = 3;
  // Start values that differ from the expected ones prove that the worker really wrote its
  // results; join() makes reading them here free of a race.
  LogContextList seen{"unset"};
  int32_t seenLevel = -1;
  std::thread([&] {
    seen = GetThreadLogContext();
    seenLevel = GetThreadLogLevel();
    PushLogContext("Worker");
  }).join();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(seenLevel, 0);
  EXPECT_EQ(GetThreadLogContext(), LogContextList{"Main"});
}

TEST_F(LogContextTest, CaptureRestoreAndSwapCarryListAndLevelBump) {
  GetThreadLogContext() = {"Coroutine"};
  GetThreadLogLevel() = 2;
  CapturedLogContext captured = CaptureLogContext();

  GetThreadLogContext() = {"Resumer"};
  GetThreadLogLevel() = 0;
  // The swap exchanges both sides: the thread gets Coroutine with 2, and captured gets Resumer
  // with 0.
  SwapLogContext(captured);
  EXPECT_EQ(GetThreadLogContext(), LogContextList{"Coroutine"});
  EXPECT_EQ(GetThreadLogLevel(), 2);
  EXPECT_EQ(captured.list, LogContextList{"Resumer"});
  EXPECT_EQ(captured.level, 0);

  // Unlike the swap, restoring leaves the captured list unchanged.
  RestoreLogContext(captured);
  EXPECT_EQ(GetThreadLogContext(), LogContextList{"Resumer"});
  EXPECT_EQ(GetThreadLogLevel(), 0);
  EXPECT_EQ(captured.list, LogContextList{"Resumer"});
}

}  // namespace

#include "foundation/system/IdleMemoryReturn.h"

#include <functional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// The process's processor time, moved by hand; a return of memory may take
// some of it.
struct ManualProcessor {
  nanoseconds now{};
  nanoseconds returnTakes{};
  int returns = 0;
  int keeps = 0;
};

IdleMemoryReturn MakeIdleReturn(ManualProcessor& processor, std::function<bool()> dropAged = nullptr) {
  IdleMemoryReturn::Options options;
  options.quietProcessorTime = milliseconds(50);
  options.workProcessorTime = milliseconds(20);
  return IdleMemoryReturn(
      options, [&processor] { return processor.now; },
      [&processor] {
        ++processor.returns;
        processor.now += processor.returnTakes;
      },
      [&processor] { ++processor.keeps; }, std::move(dropAged));
}

}  // namespace

// One story of a process's intervals: how much processor time each took and
// what happens at its end: the memory goes back, is kept for work again, or
// neither.
TEST(IdleMemoryReturnTest, FreedMemoryGoesBackOnceQuietAfterWorkAndIsKeptWhenWorkResumes) {
  enum Then { kNothing, kReturns, kKeeps };
  struct Interval {
    const char* what;
    int processorMs;
    Then then;
  };
  const std::vector<Interval> intervals = {
      {"quiet from the start: nothing to give back", 2, kNothing},
      {"a load, with the memory kept for work from the start", 900, kNothing},
      {"still busy", 51, kNothing},
      {"quiet after the load", 49, kReturns},
      {"quiet again: nothing new", 5, kNothing},
      {"a light request and quiet", 30, kReturns},
      {"quiet", 0, kNothing},
      {"background work adds up", 10, kNothing},
      {"until it is work", 10, kReturns},
      {"a load again", 200, kKeeps},
      {"still busy: already kept", 100, kNothing},
      {"quiet after it", 10, kReturns},
  };
  ManualProcessor processor;
  IdleMemoryReturn idle = MakeIdleReturn(processor);
  int returns = 0;
  int keeps = 0;
  for (const Interval& interval : intervals) {
    SCOPED_TRACE(interval.what);
    processor.now += milliseconds(interval.processorMs);
    EXPECT_EQ(idle.tick(), interval.then == kReturns);
    if (interval.then == kReturns) ++returns;
    if (interval.then == kKeeps) ++keeps;
    EXPECT_EQ(processor.returns, returns);
    EXPECT_EQ(processor.keeps, keeps);
  }
}

// What giving memory back costs is neither work to give back after nor a
// busy interval.
TEST(IdleMemoryReturnTest, TheReturnsOwnTimeCountsForNothing) {
  ManualProcessor processor;
  processor.returnTakes = milliseconds(40);
  IdleMemoryReturn idle = MakeIdleReturn(processor);
  processor.now += milliseconds(300);
  EXPECT_FALSE(idle.tick());
  processor.now += milliseconds(1);
  EXPECT_TRUE(idle.tick());
  processor.now += milliseconds(15);
  EXPECT_FALSE(idle.tick());
  processor.now += milliseconds(10);
  EXPECT_TRUE(idle.tick());
  EXPECT_EQ(processor.returns, 2);
}

// Cache entries age out long after the memory of the work went back: each
// check drops them, busy or quiet, and a quiet one gives back what a drop
// freed even with no work since the last return.
TEST(IdleMemoryReturnTest, EachCheckDropsAgedEntriesAndAQuietOneGivesTheirMemoryBack) {
  struct Interval {
    const char* what;
    int processorMs;
    bool drops;
    bool returns;
  };
  const std::vector<Interval> intervals = {
      {"a load", 300, false, false},
      {"quiet after it", 1, false, true},
      {"quiet, nothing aged out", 1, false, false},
      {"quiet, documents aged out", 1, true, true},
      {"quiet again", 1, false, false},
      {"busy while entries age out: kept for work", 100, true, false},
      {"quiet after it", 1, false, true},
  };
  ManualProcessor processor;
  const Interval* current = nullptr;
  int drops = 0;
  IdleMemoryReturn idle = MakeIdleReturn(processor, [&current, &drops] {
    ++drops;
    return current->drops;
  });
  int checks = 0;
  for (const Interval& interval : intervals) {
    SCOPED_TRACE(interval.what);
    current = &interval;
    processor.now += milliseconds(interval.processorMs);
    EXPECT_EQ(idle.tick(), interval.returns);
    EXPECT_EQ(drops, ++checks);
  }
  EXPECT_EQ(processor.returns, 3);
}

// A load that never pauses gives the memory back once every so many busy
// intervals, and the interval after keeps it for work again; a quiet
// interval starts the count anew, and zero turns it off.
TEST(IdleMemoryReturnTest, ALoadThatNeverPausesGivesFreedMemoryBackNowAndThen) {
  struct Case {
    const char* what;
    milliseconds every;
    std::vector<int> processorMs;  // each interval's
    std::vector<bool> returns;     // after each interval
    int keeps;
  };
  const std::vector<Case> cases = {
      {"every third busy interval, kept again after each", milliseconds(15000),
       {100, 100, 100, 100, 100, 100, 100}, {false, false, true, false, false, true, false}, 2},
      {"a part of an interval counts as a whole one", milliseconds(12000),
       {100, 100, 100, 100}, {false, false, true, false}, 1},
      {"a quiet interval starts the count anew", milliseconds(15000),
       {100, 100, 1, 100, 100, 100}, {false, false, true, false, false, true}, 1},
      {"off", milliseconds(0), {100, 100, 100, 100, 100, 100}, {false, false, false, false, false, false}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManualProcessor processor;
    IdleMemoryReturn::Options options;
    options.checkInterval = milliseconds(5000);
    options.returnWhileWorkingEvery = c.every;
    IdleMemoryReturn idle(
        options, [&processor] { return processor.now; }, [&processor] { ++processor.returns; },
        [&processor] { ++processor.keeps; });
    int returns = 0;
    for (std::size_t i = 0; i < c.processorMs.size(); ++i) {
      processor.now += milliseconds(c.processorMs[i]);
      EXPECT_EQ(idle.tick(), c.returns[i]) << "interval " << i;
      if (c.returns[i]) ++returns;
    }
    EXPECT_EQ(processor.returns, returns);
    EXPECT_EQ(processor.keeps, c.keeps);
  }
}

/*
 * Pins down when a scope guard calls its function and what becomes of an exception thrown by it: a
 * std::exception is logged and swallowed, while a thrown int ends the process.
 */
#include "foundation/threads/AtScopeExit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace {

TEST(AtScopeExitTest, RunsWhenTheScopeEndsAlsoByAnException) {
  std::vector<std::string> events;
  {
    const AtScopeExit second([&] { events.push_back("second guard"); });
    // Declared last and therefore destroyed first, since locals go in reverse order of
    // declaration.
    const AtScopeExit first([&] { events.push_back("first guard"); });
    events.push_back("body");
  }
  try {
    const AtScopeExit guard([&] { events.push_back("unwound"); });
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
    events.push_back("caught");
  }
  // Destroyed only at the end of the test, so an empty function has to be accepted at construction
  // and at destruction.
  const AtScopeExit empty{std::function<void()>()};
  EXPECT_EQ(events, (std::vector<std::string>{"body", "first guard", "second guard", "unwound", "caught"}));
}

TEST(AtScopeExitTest, AStandardExceptionIsLoggedAndSwallowed) {
  const LogCapture log;
  {
    const AtScopeExit guard([] { throw std::runtime_error("close failed"); });
  }
  EXPECT_EQ(log.count("Encountered exception while executing atScopeExit statement: close failed"), 1u)
      << log.text();
}

TEST(AtScopeExitDeathTest, ANonStandardExceptionEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH({ const AtScopeExit guard([] { throw 42; }); }, "");
}

}  // namespace

#include "foundation/logging/HeldLogLines.h"

#include <string>

#include <gtest/gtest.h>

#include "foundation/logging/Log.h"
#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

// What each mode writes at once and keeps, and that release() writes the kept
// lines later in their order while scopes restore what they replaced.
TEST(HeldLogLinesTest, ModesWriteOrKeepAndReleaseWritesInOrder) {
  TestSettings::Install();  // logDebug on
  const LogCapture log;
  HeldLogLines held;
  {
    const HeldLogLines::Scope keep(&held);
    Log::Printf(LogLevel::Debug, "held 1 written");
    {
      const HeldLogLines::Scope debugHeld(&held, HeldLogLines::Mode::kHoldDebug);
      Log::Printf(LogLevel::Debug, "held 2 debug only kept");
      Log::Printf(LogLevel::Error, "held 3 error written");
      {
        const HeldLogLines::Scope none(nullptr);
        EXPECT_EQ(HeldLogLines::Current(), nullptr);
        Log::Printf(LogLevel::Debug, "held - written, not kept");
      }
      const HeldLogLines::Scope allHeld(&held, HeldLogLines::Mode::kHoldAll);
      Log::Format(LogLevel::Warn, "held {} warning only kept", 4);
    }
    // Back to writing and keeping.
    Log::Printf(LogLevel::Info, "held 5 written");
  }
  EXPECT_EQ(HeldLogLines::Current(), nullptr);
  Log::Printf(LogLevel::Info, "held - after the scope");

  std::string text = log.text();
  for (const char* written : {"held 1 written", "held 3 error written", "held - written, not kept",
                              "held 5 written", "held - after the scope"}) {
    EXPECT_EQ(log.count(written), 1u) << written;
  }
  EXPECT_EQ(log.count("held 2 debug only kept"), 0u);
  EXPECT_EQ(log.count("held 4 warning only kept"), 0u);

  held.release();
  EXPECT_TRUE(held.empty());
  text = log.text();
  const std::string released = text.substr(text.find("held - after the scope"));
  size_t at = 0;
  for (const char* line : {"DEBUG - held 1 written", "DEBUG - held 2 debug only kept", "ERROR - held 3 error written",
                           "WARN - held 4 warning only kept", "INFO - held 5 written"}) {
    const size_t next = released.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << "\n" << released;
    at = next;
  }
  EXPECT_EQ(log.count("held - written, not kept"), 1u);
}

}  // namespace

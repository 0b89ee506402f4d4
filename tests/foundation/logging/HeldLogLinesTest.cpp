#include "foundation/logging/HeldLogLines.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "foundation/logging/Log.h"
#include "foundation/logging/LogContext.h"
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

// A line only kept is formatted straight into its holder: every kind of
// format keeps the text Log::Printf writes at once (common conversions, a
// line longer than the room first made for it, conversions the C library
// formats, a finished line passed as "%s", short or long, whose own '%'
// signs are text), and a NUL still cuts the released line there.
TEST(HeldLogLinesTest, KeptPrintfLinesReleaseTheTextWrittenAtOnce) {
  TestSettings::Install();  // logDebug on
  const LogCapture log;
  const std::string longText(700, 'L');
  const auto logAll = [&longText](const char* tag) {
    Log::Printf(LogLevel::Debug, "%s common %d %u %s %c", tag, -12, 34u, "words", 'c');
    Log::Printf(LogLevel::Debug, "%s long %s end", tag, longText.c_str());
    Log::Printf(LogLevel::Debug, "%s library %5d|%.2f|%x", tag, 7, 2.5, 255u);
    Log::Printf(LogLevel::Debug, "%s", (std::string(tag) + " finished 100%d %s%%").c_str());
    Log::Printf(LogLevel::Debug, "%s", (std::string(tag) + " finished long " + longText).c_str());
    Log::Printf(LogLevel::Debug, "%s nul %c after", tag, '\0');
  };
  logAll("direct");
  HeldLogLines held;
  {
    const HeldLogLines::Scope scope(&held, HeldLogLines::Mode::kHoldAll);
    logAll("kept");
  }
  EXPECT_EQ(log.count("kept "), 0u);
  held.release();

  const std::string text = log.text();
  const auto linesOf = [&text](const std::string& tag) {
    std::string lines;
    for (std::size_t at = text.find(" - " + tag + " "); at != std::string::npos;
         at = text.find(" - " + tag + " ", at + 1)) {
      lines += text.substr(at + 3 + tag.size(), text.find('\n', at) - at - 3 - tag.size()) + "\n";
    }
    return lines;
  };
  const std::string common = " common -12 34 words c\n long " + longText + " end\n library     7|2.50|ff\n" +
                             " finished 100%d %s%%\n finished long " + longText + "\n";
  EXPECT_EQ(linesOf("direct"), common + " nul " + std::string(1, '\0') + " after\n");
  // Released as Log::Printf(level, "%s", text) logs: up to the NUL.
  EXPECT_EQ(linesOf("kept"), common + " nul \n");
}

// Where the lines logged under one holder set-up went: written at once, then
// kept (released after a marker line).
std::string Outcome(const LogCapture& log, const std::function<void()>& run, std::optional<HeldLogLines::Mode> mode) {
  const size_t before = log.text().size();
  HeldLogLines held;
  {
    std::optional<HeldLogLines::Scope> installed;
    if (mode) installed.emplace(&held, *mode);
    run();
  }
  Log::Printf(LogLevel::Info, "tape - kept:");
  held.release();
  const std::string text = log.text().substr(before);
  // Only the messages: the header of a line ends with its thread's "] ".
  std::string messages;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const size_t thread = line.find("] ");
    messages += (thread == std::string::npos ? line : line.substr(thread + 2)) + "\n";
    at = end + 1;
  }
  return messages;
}

// Lines replayed from a tape go where the same code logging afresh would
// send them, whatever holder set-up they were recorded under: lines under the
// outer holder follow the holder and mode installed at replay, lines under a
// Scope's own mode keep it, lines logged with no holder are only written.
TEST(HeldLogLinesTest, TapeReplaysLinesAsLoggingThemAgainWould) {
  TestSettings::Install();  // logDebug on
  const LogCapture log;
  const auto lines = [] {
    Log::Printf(LogLevel::Debug, "tape plain debug");
    Log::Printf(LogLevel::Error, "tape plain error");
    {
      const HeldLogLines::Scope always(HeldLogLines::Mode::kWriteAndKeep);
      Log::Printf(LogLevel::Debug, "tape debug written and kept");
    }
    {
      const HeldLogLines::Scope onlyKept(HeldLogLines::Mode::kHoldAll);
      Log::Printf(LogLevel::Warn, "tape warning only kept");
      const HeldLogLines::Scope none(nullptr);
      Log::Printf(LogLevel::Debug, "tape debug with no holder");
    }
    Log::Format(LogLevel::Info, "tape {} %s", "braces");
  };
  const std::optional<HeldLogLines::Mode> setUps[] = {std::nullopt, HeldLogLines::Mode::kWriteAndKeep,
                                                       HeldLogLines::Mode::kHoldDebug, HeldLogLines::Mode::kHoldAll};
  for (const auto& recordedUnder : setUps) {
    HeldLogLines::Tape tape;
    {
      HeldLogLines ignored;
      std::optional<HeldLogLines::Scope> installed;
      if (recordedUnder) installed.emplace(&ignored, *recordedUnder);
      const HeldLogLines::Recording recording(tape);
      lines();
    }
    EXPECT_TRUE(tape.replayable());
    for (const auto& replayedUnder : setUps) {
      const std::string where = "recorded under " + std::to_string(recordedUnder ? int(*recordedUnder) : -1) +
                                ", replayed under " + std::to_string(replayedUnder ? int(*replayedUnder) : -1);
      EXPECT_EQ(Outcome(log, [&] { tape.replay(); }, replayedUnder), Outcome(log, lines, replayedUnder)) << where;
      // A recording open during a replay records the same lines again.
      HeldLogLines::Tape copy;
      {
        HeldLogLines ignored;
        std::optional<HeldLogLines::Scope> installed;
        if (recordedUnder) installed.emplace(&ignored, *recordedUnder);
        const HeldLogLines::Recording recording(copy);
        tape.replay();
      }
      EXPECT_TRUE(copy.replayable());
      EXPECT_EQ(Outcome(log, [&] { copy.replay(); }, replayedUnder), Outcome(log, lines, replayedUnder)) << where;
    }
  }
}

// A line that went to a holder other than the one the recording began under
// cannot be sent there again.
TEST(HeldLogLinesTest, TapeWithALineForAnotherHolderIsNotReplayable) {
  TestSettings::Install();
  const LogCapture log;
  HeldLogLines outer;
  HeldLogLines other;
  const HeldLogLines::Scope installed(&outer, HeldLogLines::Mode::kHoldDebug);
  HeldLogLines::Tape unused;
  {
    const HeldLogLines::Recording recording(unused);
    const HeldLogLines::Scope elsewhere(&other);
    EXPECT_TRUE(unused.empty());
  }
  EXPECT_TRUE(unused.replayable());  // nothing was logged there

  HeldLogLines::Tape tape;
  {
    const HeldLogLines::Recording recording(tape);
    Log::Printf(LogLevel::Debug, "tape to the outer holder");
    const HeldLogLines::Scope elsewhere(&other);
    Log::Printf(LogLevel::Debug, "tape to another holder");
  }
  EXPECT_FALSE(tape.replayable());

  HeldLogLines::Tape sameHolder;
  {
    const HeldLogLines::Recording recording(sameHolder);
    const HeldLogLines::Scope again(&outer, HeldLogLines::Mode::kHoldAll);
    Log::Printf(LogLevel::Debug, "tape to the outer holder again");
  }
  EXPECT_TRUE(sameHolder.replayable());
}

// Holders and tapes made one after another on a thread hand their storage
// on: each keeps and gives back only its own lines, whatever their length,
// also after a tape was moved or replaced; a line with a NUL is written, as
// logging "%s" would, up to the NUL.
TEST(HeldLogLinesTest, HoldersAndTapesOneAfterAnotherKeepOnlyTheirOwnLines) {
  TestSettings::Install();
  const LogCapture log;
  HeldLogLines::Tape kept;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::string tag = "round " + std::to_string(round) + " ";
    // From a few bytes to past the size of storage kept for reuse.
    const std::string line = tag + std::string(static_cast<std::size_t>(1) << round, 'x');
    HeldLogLines held;
    HeldLogLines::Tape tape;
    {
      const HeldLogLines::Scope installed(&held, HeldLogLines::Mode::kHoldAll);
      const HeldLogLines::Recording recording(tape);
      Log::Printf(LogLevel::Info, "%s", line.c_str());
      Log::Format(LogLevel::Info, "{}second{}cut", tag, std::string_view("\0", 1));
    }
    Log::Printf(LogLevel::Info, "%smarker", tag.c_str());
    held.release();
    EXPECT_TRUE(held.empty());
    std::string text = log.text();
    text = text.substr(text.find(tag + "marker"));
    EXPECT_EQ(log.count(line + "\n"), 1u);
    EXPECT_NE(text.find(line + "\n"), std::string::npos);
    EXPECT_NE(text.find(tag + "second\n"), std::string::npos);
    EXPECT_EQ(log.count("cut"), 0u);

    // A moved tape replays what was recorded; the one it replaced is gone.
    kept = std::move(tape);
    EXPECT_TRUE(tape.empty());  // NOLINT(bugprone-use-after-move): moved-from state is specified
    EXPECT_FALSE(kept.empty());
    HeldLogLines again;
    {
      const HeldLogLines::Scope installed(&again, HeldLogLines::Mode::kHoldAll);
      kept.replay();
    }
    Log::Printf(LogLevel::Info, "%sreplayed", tag.c_str());
    again.release();
    text = log.text();
    text = text.substr(text.find(tag + "replayed"));
    EXPECT_NE(text.find(line + "\n"), std::string::npos);
    EXPECT_NE(text.find(tag + "second\n"), std::string::npos);
    EXPECT_EQ(log.count(line + "\n"), 2u);
  }
}

// A release hands its lines on in batches: whatever their number, each is
// written once, in order, as the releasing thread would log it now, with the
// thread's context prefix and its level bump applied line by line.
TEST(HeldLogLinesTest, ReleaseWritesEveryLineOnceInOrderAsTheReleasingThreadLogs) {
  struct Case {
    int lines;
    const char* context;  // nullptr: none
    int32_t bump;
  };
  const Case cases[] = {
      {1, nullptr, 0},   // one line
      {16, nullptr, 0},  // exactly one batch
      {17, "Rel", 0},    // one line past a batch
      {40, "Rel", 2},    // several batches, ERROR lines lifted to INFO
  };
  TestSettings::Install();  // logDebug on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const LogCapture log;
    const std::string tag = "release " + std::to_string(c.lines) + " line ";
    HeldLogLines held;
    {
      const HeldLogLines::Scope installed(&held, HeldLogLines::Mode::kHoldAll);
      for (int i = 0; i < c.lines; ++i) {
        Log::Printf(i % 2 == 0 ? LogLevel::Error : LogLevel::Debug, "%s%d.", tag.c_str(), i);
      }
    }
    EXPECT_EQ(log.count(tag), 0u);
    {
      LogContextPush context;
      if (c.context) context.push(c.context);
      const int32_t savedBump = std::exchange(GetThreadLogLevel(), c.bump);
      held.release();
      GetThreadLogLevel() = savedBump;
    }
    const std::string text = log.text();
    EXPECT_EQ(log.count(tag), static_cast<std::size_t>(c.lines));
    const std::string prefix = c.context ? std::string("[") + c.context + "] " : std::string();
    std::size_t at = 0;
    for (int i = 0; i < c.lines; ++i) {
      const char* level = i % 2 == 0 ? (c.bump == 2 ? "INFO" : "ERROR") : "DEBUG";
      const std::string line = std::string("] ") + level + " - " + prefix + tag + std::to_string(i) + ".\n";
      const std::size_t next = text.find(line, at);
      ASSERT_NE(next, std::string::npos) << line << text;
      at = next + line.size();
    }
  }
}

}  // namespace

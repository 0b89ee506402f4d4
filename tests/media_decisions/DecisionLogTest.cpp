/*
 * Runs DebugLineOfPieces over a table of cases and compares what reaches the log with the text a
 * printf format would have given. Each case holds a callback that logs one line, the full line
 * expected and, where a piece contains a NUL, a text that must not appear. The loop gives each
 * case its own capture, so the counts belong to that case alone.
 */
#include "media_decisions/DecisionLog.h"

#include <climits>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

using namespace std::string_view_literals;

// A line joined from pieces must read exactly as the printf line it stands
// for: tests and readers of the log match these texts.
TEST(DecisionLogLines, PiecesJoinIntoTheLineAPrintfFormatWrites) {
  TestSettings::Install();
  // The lambdas below capture this by reference, so it has to be declared before the table and
  // outlive the loop.
  const std::string longTitle(1500, 't');
  struct Case {
    const char* name;
    std::function<void()> log;
    // Holds the level prefix and the closing newline too, so extra text at either end breaks the
    // match.
    std::string line;
    // A text the line must not hold.
    std::string_view absent;
  };
  // The sv suffix keeps a literal's whole length: "ac3\0hidden"sv has 10 characters, of which only
  // the first three may be written.
  const std::vector<Case> cases = {
      {"title and codecs",
       [] {
         const char* const title = "Film";
         const std::string protocol = "http";
         const std::string_view container = "mkv";
         DebugLineOfPieces("MDE: ", title, ": no direct play video profile exists for ", protocol, "/", container, "/",
                           std::string("h264"), "/", "dca");
       },
       "DEBUG - MDE: Film: no direct play video profile exists for http/mkv/h264/dca\n",
       {}},
      {"empty pieces", [] { DebugLineOfPieces("MDE: ", "", ": selected media ", "0", " / ", ""); },
       "DEBUG - MDE: : selected media 0 / \n",
       {}},
      {"numbers as %d writes them",
       [] {
         // INT32_MIN is the edge case: its magnitude, 2147483648, does not fit in an int32_t.
         DebugLineOfPieces("MDE: analyzing media item ", DecimalText(INT32_MIN), " ", DecimalText(-1), " ",
                           DecimalText(0), " ", DecimalText(INT32_MAX));
       },
       "DEBUG - MDE: analyzing media item -2147483648 -1 0 2147483647\n",
       {}},
      // "%s" ends a text at its NUL and goes on with the format.
      {"a piece holding a NUL",
       [] { DebugLineOfPieces("MDE: codec ", "ac3\0hidden"sv, " when profile only allows ", "aac"); },
       "DEBUG - MDE: codec ac3 when profile only allows aac\n",
       "hidden"},
      {"a literal holding a NUL", [] { DebugLineOfPieces("MDE: a\0hidden", " b"); }, "DEBUG - MDE: a b\n", "hidden"},
      {"a long line with a piece holding a NUL",
       [&longTitle] { DebugLineOfPieces("MDE: ", longTitle, " ac3\0hidden"sv, " aac"); },
       "DEBUG - MDE: " + longTitle + " ac3 aac\n",
       "hidden"},
      {"longer than the stack line",
       [&longTitle] { DebugLineOfPieces("MDE: ", longTitle, ": no remuxable profile found"); },
       "DEBUG - MDE: " + longTitle + ": no remuxable profile found\n",
       {}},
  };
  for (const Case& c : cases) {
    const LogCapture log;
    c.log();
    const std::string text = log.text();
    EXPECT_EQ(log.count(c.line), 1u) << c.name << ": " << text;
    // The count above would still pass if a second debug line were written; this one rules that
    // out.
    EXPECT_EQ(log.count("DEBUG - "), 1u) << c.name << ": " << text;
    if (!c.absent.empty()) {
      EXPECT_EQ(log.count(c.absent), 0u) << c.name << ": " << text;
    }
  }
}

}  // namespace

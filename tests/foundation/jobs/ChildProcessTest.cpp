/*
 * Checks what a child process is started with: the merged environment and the null-terminated
 * vectors built from strings.
 */
#include "foundation/jobs/ChildProcess.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

TEST(ChildEnvironmentTest, MergesTheProcessEnvironmentWithTheJobsEntries) {
  // Of the two A entries the later wins, C is split at its first '=' only, and NOEQUALS gains an
  // empty value.
  char entries[][16] = {"A=1", "NOEQUALS", "B=2", "A=3", "C=x=y", "D="};
  char* crafted[] = {entries[0], entries[1], entries[2], entries[3], entries[4], entries[5], nullptr};
  char** saved = environ;
  environ = crafted;
  const std::vector<std::string> merged = BuildChildEnvironment({{"B", "job"}, {"E", "added"}});
  // The crafted array lives on this stack, so environ is put back before anything else runs.
  environ = saved;
  EXPECT_EQ(merged, (std::vector<std::string>{"A=3", "B=job", "C=x=y", "D=", "E=added", "NOEQUALS="}));
}

TEST(PreparedCommandTest, GivesNullTerminatedVectors) {
  const PreparedCommand command("/bin/tool", {"tool", "", "--x=1"}, {"A=1"});
  EXPECT_STREQ(command.path(), "/bin/tool");
  EXPECT_STREQ(command.argv()[0], "tool");
  EXPECT_STREQ(command.argv()[1], "");
  EXPECT_STREQ(command.argv()[2], "--x=1");
  EXPECT_EQ(command.argv()[3], nullptr);
  EXPECT_STREQ(command.envp()[0], "A=1");
  EXPECT_EQ(command.envp()[1], nullptr);
}

}  // namespace

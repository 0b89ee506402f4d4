/*
 * Checks that NPT_String::Split keeps empty parts at either end and between adjacent separators.
 */
#include "kit/NPT_String.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NPT_StringTest, SplitKeepsEmptyParts) {
  struct Case {
    std::string text;
    std::string separator;
    std::vector<std::string> parts;
  };
  // An empty text still gives one empty part, and an empty separator gives the whole text back as
  // one part.
  const std::vector<Case> cases = {
      {"/proxy/abc/file.mkv", "/", {"", "proxy", "abc", "file.mkv"}},
      {"a//b/", "/", {"a", "", "b", ""}},
      {"", "/", {""}},
      {"abc", "/", {"abc"}},
      {"a::b::::c", "::", {"a", "b", "", "c"}},
      {"a/b", "", {"a/b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(NPT_String::Split(c.text, c.separator), c.parts) << c.text;
}

}  // namespace

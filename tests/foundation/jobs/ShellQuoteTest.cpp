/*
 * Checks which quoting a text gets: none if plain, double quotes if possible, single quotes
 * otherwise.
 */
#include "foundation/jobs/ShellQuote.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellQuoteTest, QuotesOnlyWhatAShellWouldMisread) {
  // In "it's $5" the dollar forces single quotes, so the apostrophe closes them, is escaped, and
  // reopens them. Empty text stays empty.
  const struct {
    const char* text;
    const char* quoted;
  } cases[] = {
      {"", ""},
      {"/usr/bin/CrashUploader", "/usr/bin/CrashUploader"},
      {"--version=9.4.1+a,b:c@d_e", "--version=9.4.1+a,b:c@d_e"},
      {"two words", "\"two words\""},
      {"a;b|c&d(e)<f>?{g}~#%^[]", "\"a;b|c&d(e)<f>?{g}~#%^[]\""},
      {"it's", "\"it's\""},
      {"it's $5", "'it'\\''s $5'"},
      {"say \"hi\"", "'say \"hi\"'"},
      {"$HOME", "'$HOME'"},
      {"back\\slash", "'back\\slash'"},
      {"tab\there", "'tab\there'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellQuote(c.text), c.quoted) << c.text;
}

}  // namespace

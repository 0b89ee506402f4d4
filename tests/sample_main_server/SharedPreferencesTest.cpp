/*
 * Checks how EnsureProcessedMachineIdentifier edits a Preferences.xml file. Each case writes a
 * starting text or leaves the file out, calls the function twice with different identifiers and
 * compares the whole file text after each call. A separate test covers a file that lacks the
 * expected element.
 */
#include "sample_main_server/SharedPreferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/TempEnvironment.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kIdentifier = "0123456789abcdef0123456789abcdef01234567";

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct PreferencesCase {
  const char* name;
  std::optional<std::string> before;  // no file when empty
  std::string after;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const PreferencesCase& c, std::ostream* os) { *os << c.name; }

class MachineIdentifierTest : public ::testing::TestWithParam<PreferencesCase> {};

TEST_P(MachineIdentifierTest, NamesTheMachineOnceAndKeepsTheRest) {
  const PreferencesCase& c = GetParam();
  const TempEnvironment environment;
  const fs::path file = environment.path("Preferences.xml");
  if (c.before) {
    // The temporary stream is flushed and closed at the end of this statement, so the text is on
    // disk before the function reads it.
    std::ofstream(file, std::ios::binary) << *c.before;
  }
  EnsureProcessedMachineIdentifier(file, kIdentifier);
  EXPECT_EQ(ReadText(file), c.after);
  // A second start changes nothing.
  EnsureProcessedMachineIdentifier(file, "ffffffffffffffffffffffffffffffffffffffff");
  // The second call passed another identifier, so a replaced or doubled attribute would show here.
  EXPECT_EQ(ReadText(file), c.after);
}

const std::string kNamed = std::string("ProcessedMachineIdentifier=\"") + kIdentifier + "\"";

// The attribute goes directly after the element name, ahead of those already there.
// "<PreferencesX/>" guards against matching the name as a mere prefix, and "abc" shows that an
// existing value stays whatever its form.
INSTANTIATE_TEST_SUITE_P(
    Files, MachineIdentifierTest,
    ::testing::Values(
        PreferencesCase{"NoFile", std::nullopt,
                        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Preferences " + kNamed + "/>\n"},
        PreferencesCase{"EmptyElement", "<?xml version=\"1.0\"?>\n<Preferences/>\n",
                        "<?xml version=\"1.0\"?>\n<Preferences " + kNamed + "/>\n"},
        PreferencesCase{"OtherAttributesKept", "<Preferences IPNetworkType=\"dualstack\" logDebug=\"0\"/>",
                        "<Preferences " + kNamed + " IPNetworkType=\"dualstack\" logDebug=\"0\"/>"},
        PreferencesCase{"AlreadyNamed", "<Preferences ProcessedMachineIdentifier=\"abc\"/>",
                        "<Preferences ProcessedMachineIdentifier=\"abc\"/>"},
        PreferencesCase{"SimilarElementSkipped", "<PreferencesX/><Preferences a=\"1\"/>",
                        "<PreferencesX/><Preferences " + kNamed + " a=\"1\"/>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MachineIdentifierFileTest, FileWithoutThePreferencesElementIsAnError) {
  const TempEnvironment environment;
  const fs::path file = environment.path("Preferences.xml");
  std::ofstream(file, std::ios::binary) << "<Other/>";
  EXPECT_THROW(EnsureProcessedMachineIdentifier(file, kIdentifier), std::runtime_error);
  // The failed call must also leave the file as it was.
  EXPECT_EQ(ReadText(file), "<Other/>");
}

}  // namespace

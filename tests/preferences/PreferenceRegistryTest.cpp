/*
 * Compares the complete preference registry with a table of expected rows, and checks what
 * building it does to stored settings. Each test prepares a Preferences.xml, environment variables
 * or default overrides first and then calls build(), because those inputs have to be in place when
 * the store is created and initialized. The results are read back through the store, from the
 * attributes in the file, from recorded change events or from the log. The golden test runs twice,
 * once for each of the two platform settings that give definitions different flags.
 */
#include "preferences/PreferenceRegistry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/files/AppPaths.h"
#include "preferences/LinuxPreferences.h"
#include "support/LogCapture.h"
#include "support/PreferenceTestSupport.h"
#include "support/TempEnvironment.h"

namespace {

// One row of the table, with the members in the order of its eight tab-separated columns. The two
// flag columns hold the expected flags without and with the hardware platform setting.
struct GoldenRow {
  std::string position;
  std::string id;
  std::string type;
  std::string defaultText;
  uint32_t flags = 0;
  uint32_t hardwarePlatformFlags = 0;
  std::string group;
  std::string listing;  // "-": no predicate; "false": a predicate answering false
};

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  // getline() yields no final empty field: "a\tb\t" gives "a" and "b", and this adds the third,
  // empty one. Without it a row whose last column is empty would count as malformed.
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

// A table that cannot be opened gives an empty result, which the row count in the golden test then
// catches.
std::vector<GoldenRow> ReadGoldenRows() {
  std::ifstream in(std::string(TMS_PREFERENCES_TEST_DATA) + "/registry_rows.tsv");
  std::vector<GoldenRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = SplitTabs(line);
    if (f.size() != 8) {
      // Records the failure and goes on, so one run names all malformed rows. Skipping a row also
      // shortens the result, so the later row count fails too.
      ADD_FAILURE() << "malformed row: " << line;
      continue;
    }
    rows.push_back({f[0], f[1], f[2], f[3], static_cast<uint32_t>(std::stoul(f[4])),
                    static_cast<uint32_t>(std::stoul(f[5])), f[6], f[7]});
  }
  return rows;
}

// The directory defaults depend on the test's environment, so the table holds placeholders that
// are resolved when the rows are compared. Other text passes through unchanged.
std::string Expand(const std::string& text) {
  if (text == "{databases}") return GetDatabasesDirectory();
  if (text == "{diagnostics}") return GetDiagnosticsDirectory();
  return text;
}

class PreferenceRegistryTest : public ::testing::Test {
 protected:
  // A store over the test's file, registry built.
  LinuxPreferences& build(const std::optional<std::string>& overrides = std::nullopt) {
    // Replaces the store of an earlier build(), so a reference returned before this call must not
    // be used afterwards.
    store_.emplace(file_, overrides);
    store_->initialize();
    return *store_;
  }

  // The order of these members matters: file_ is computed from env_, and store_ is destroyed
  // first, while the environment still exists.
  TempEnvironment env_;
  const std::string file_ = env_.path("support/Tarn Media Server/Preferences.xml");
  std::optional<LinuxPreferences> store_;
};

class RegistryGoldenTest : public PreferenceRegistryTest, public ::testing::WithParamInterface<bool> {};

}  // namespace

// Rows and definitions are matched by position, so adding, removing or moving a definition needs
// the same change in the table and, for a new total, in the expected count.
TEST_P(RegistryGoldenTest, EveryDefinitionInOrder) {
  const bool hardwarePlatform = GetParam();
  // Has to be set before build(), since the flags are settled when the definitions are created.
  if (hardwarePlatform) env_.set("TARN_MEDIA_SERVER_IS_TORVEL", "1");
  const std::vector<GoldenRow> rows = ReadGoldenRows();
  // Checked before the loop, which indexes both sequences with the same counter.
  ASSERT_EQ(rows.size(), 202u);

  LinuxPreferences& store = build();
  ASSERT_TRUE(store.isComplete());
  const auto& order = store.definitionOrder();
  ASSERT_EQ(order.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const GoldenRow& row = rows[i];
    const Preference& definition = *order[i];
    SCOPED_TRACE("row " + row.position + " " + row.id);
    EXPECT_EQ(definition.id(), row.id);
    EXPECT_EQ(PreferenceTypeName(definition.type()), row.type);
    EXPECT_EQ(definition.defaultValue(), Expand(row.defaultText));
    EXPECT_EQ(static_cast<uint32_t>(definition.flags()),
              hardwarePlatform ? row.hardwarePlatformFlags : row.flags);
    EXPECT_EQ(definition.group(), row.group);
    // The joined text is empty just when label, summary and allowed values are all empty.
    EXPECT_EQ(definition.label() + definition.summary() + definition.enumValues(), "");
    // Compares addresses: if two definitions shared an id, the lookup could return one of them at
    // most, and the row of the other would fail.
    EXPECT_EQ(store.getPreference(row.id).get(), &definition) << "ids are unique";
    if (row.listing == "-") {
      EXPECT_FALSE(definition.listingPredicate());
    } else {
      // Fatal, unlike most checks here, because the next line calls the predicate.
      ASSERT_TRUE(definition.listingPredicate());
      EXPECT_FALSE(definition.listingPredicate()());
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(GetDatabasesDirectory()));
  EXPECT_TRUE(std::filesystem::is_directory(GetDiagnosticsDirectory()));

  // The never-listed definitions stay unlisted whatever is stored.
  ASSERT_TRUE(store.setString("TranscoderHEVCEncodingMode", "always"));
  ASSERT_TRUE(store.setBool("HardwareAcceleratedEncoders", true));
  for (const char* id : {"TranscoderHEVCOptimize", "TranscoderHEVCEncodingMode", "HardwareAcceleratedEncoders"}) {
    EXPECT_FALSE(store.getPreference(id)->listingPredicate()()) << id;
  }
}

// The generated names replace the index in the test name, so a failure shows which platform
// setting it ran with.
INSTANTIATE_TEST_SUITE_P(Platforms, RegistryGoldenTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HardwareCodecPlatform" : "Other"; });

TEST_F(PreferenceRegistryTest, MigrationsRewriteValuesOfEarlierReleases) {
  using Attributes = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> before;  // root attributes in the file; none: no file
    std::optional<Attributes> after;    // none: still no file
    std::vector<std::string> events;
  };
  const std::string online = "https://online.tarn.invalid";
  // A migration acts on an absent or outdated value and leaves a deliberate choice alone:
  // "default" becomes "dualstack", while "ipv4" stays. The HEVC step needs the stored text "1";
  // "true" triggers nothing. Most rows store IPNetworkType="ipv4" to keep the network migration
  // out of their result.
  const Case cases[] = {
      {"first start", std::nullopt, Attributes{{"IPNetworkType", "dualstack"}}, {"IPNetworkType"}},
      {"IPv6 off", R"(EnableIPv6="0")", Attributes{{"EnableIPv6", "0"}}, {}},
      {"network type default", R"(IPNetworkType="default")", Attributes{{"IPNetworkType", "dualstack"}},
       {"IPNetworkType"}},
      {"network type chosen", R"(IPNetworkType="ipv4")", Attributes{{"IPNetworkType", "ipv4"}}, {}},
      {"HEVC on", R"(IPNetworkType="ipv4" TranscoderHEVCEncoding="1")",
       Attributes{{"IPNetworkType", "ipv4"}, {"TranscoderHEVCEncoding", "1"}, {"TranscoderHEVCEncodingMode", "always"}},
       {"TranscoderHEVCEncodingMode"}},
      {"HEVC mode default", R"(IPNetworkType="ipv4" TranscoderHEVCEncoding="1" TranscoderHEVCEncodingMode="default")",
       Attributes{{"IPNetworkType", "ipv4"}, {"TranscoderHEVCEncoding", "1"}, {"TranscoderHEVCEncodingMode", "always"}},
       {"TranscoderHEVCEncodingMode"}},
      {"HEVC mode chosen", R"(IPNetworkType="ipv4" TranscoderHEVCEncoding="1" TranscoderHEVCEncodingMode="never")",
       Attributes{{"IPNetworkType", "ipv4"}, {"TranscoderHEVCEncoding", "1"}, {"TranscoderHEVCEncodingMode", "never"}},
       {}},
      {"HEVC on as text", R"(IPNetworkType="ipv4" TranscoderHEVCEncoding="true")",
       Attributes{{"IPNetworkType", "ipv4"}, {"TranscoderHEVCEncoding", "true"}}, {}},
      {"legacy online address", R"(IPNetworkType="ipv4" TarnOnlineUrl=")" + std::string(kLegacyTarnOnlineUrl) + "\"",
       Attributes{{"IPNetworkType", "ipv4"}, {"TarnOnlineUrl", online}}, {"TarnOnlineUrl"}},
      {"other online address", R"(IPNetworkType="ipv4" TarnOnlineUrl="https://elsewhere.invalid")",
       Attributes{{"IPNetworkType", "ipv4"}, {"TarnOnlineUrl", "https://elsewhere.invalid"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file left by the previous case would turn the first start into an upgrade.
    std::filesystem::remove(file_);
    if (c.before) WriteWholeFile(file_, "<?xml version=\"1.0\"?>\n<Preferences " + *c.before + "/>\n");
    // Empties the recorder, so that the next take() returns just the events of this build, in
    // order.
    PreferenceEventRecorder::Get().take();
    build();
    EXPECT_EQ(PreferenceEventRecorder::Get().take(), c.events);
    if (c.after) {
      ASSERT_TRUE(std::filesystem::exists(file_));
      // The whole attribute map is compared, so a build that also wrote plain defaults into the
      // file would fail.
      EXPECT_EQ(RootAttributes(file_), *c.after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(file_));
    }
  }
}

TEST_F(PreferenceRegistryTest, DefaultProtocolInfoListsOnlyFourFieldEntries) {
  const auto split = [](const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::istringstream in(text);
    std::string piece;
    while (std::getline(in, piece, separator)) pieces.push_back(piece);
    // Keeps a trailing separator visible: "http-get:*:image/png:" must count as four fields with
    // an empty last one, not as three.
    if (!text.empty() && text.back() == separator) pieces.emplace_back();
    return pieces;
  };
  LinuxPreferences& store = build();
  const std::string list = store.getString("DlnaDefaultProtocolInfo");
  const std::vector<std::string> entries = split(list, ',');
  ASSERT_EQ(entries.size(), 17u) << list;
  for (const std::string& entry : entries) {
    const std::vector<std::string> fields = split(entry, ':');
    ASSERT_EQ(fields.size(), 4u) << entry;
    EXPECT_EQ(fields[0], "http-get") << entry;
    EXPECT_EQ(fields[1], "*") << entry;
    EXPECT_NE(fields[2].find('/'), std::string::npos) << entry;
    EXPECT_EQ(fields[3], "*") << entry;
  }
  // A count of exactly one rules out both a missing entry and a duplicate.
  for (const char* mended : {"http-get:*:audio/x-ms-wma:*", "http-get:*:image/jpeg:*", "http-get:*:image/png:*",
                             "http-get:*:image/gif:*", "http-get:*:image/tiff:*"}) {
    EXPECT_EQ(std::count(entries.begin(), entries.end(), mended), 1) << mended;
  }

  // A list the user stored is read and kept as it is, malformed entries included.
  const std::string stored = "http-get:*image/jpeg:*,http-get:*:audio/x-ms-wma*";
  // Both stored entries split into three fields instead of four, so the checks above would reject
  // them. IPNetworkType is given so that no migration adds an attribute to the file, and the next
  // build() ends the life of the store used so far.
  WriteWholeFile(file_, "<Preferences IPNetworkType=\"ipv4\" DlnaDefaultProtocolInfo=\"" + stored + "\"/>");
  EXPECT_EQ(build().getString("DlnaDefaultProtocolInfo"), stored);
  EXPECT_EQ(RootAttributes(file_), (std::map<std::string, std::string>{{"IPNetworkType", "ipv4"},
                                                                       {"DlnaDefaultProtocolInfo", stored}}));
}

TEST_F(PreferenceRegistryTest, ComputedDefaultsFollowStoredValues) {
  struct Case {
    const char* stored;
    const char* behaviour;
  };
  // Indexing during analysis takes precedence: with both settings at "1" the result is "asap", not
  // "scheduled". As with the HEVC migration, the text "true" does not count as on.
  const Case cases[] = {
      {"", "never"},
      {R"(GenerateIndexFilesDuringAnalysis="1")", "asap"},
      {R"(ButlerTaskGenerateMediaIndexFiles="1")", "scheduled"},
      {R"(GenerateIndexFilesDuringAnalysis="1" ButlerTaskGenerateMediaIndexFiles="1")", "asap"},
      {R"(GenerateIndexFilesDuringAnalysis="true")", "never"},
  };
  for (const Case& c : cases) {
    WriteWholeFile(file_, std::string("<Preferences IPNetworkType=\"ipv4\" ") + c.stored + "/>");
    LinuxPreferences& store = build();
    EXPECT_EQ(store.getString("GenerateBIFBehavior"), c.behaviour) << c.stored;
  }
}

TEST_F(PreferenceRegistryTest, EnvironmentOverridesReachTheRegistry) {
  // Must exist before build(), because the refused override is logged while the definitions are
  // created.
  const LogCapture log;
  LinuxPreferences& store =
      build("FriendlyName=Den&logDebug=false&LogNumFiles=%2B3&requestLimitsScale=abc&TarnOnlineEnvironment=x.invalid");
  EXPECT_EQ(store.getString("FriendlyName"), "Den");
  EXPECT_FALSE(store.getBool("logDebug"));
  // The override is URL-decoded, %2B giving "+", and the default keeps that text as given, while
  // getInt() reads it as 3. The scale "abc" is refused, so its built-in 1.0 remains.
  EXPECT_EQ(store.getPreference("LogNumFiles")->defaultValue(), "+3");
  EXPECT_EQ(store.getInt("LogNumFiles"), 3);
  EXPECT_EQ(store.getDouble("requestLimitsScale"), 1.0);
  EXPECT_EQ(store.getString("TarnOnlineEnvironment"), "x.invalid");
  EXPECT_EQ(store.getString("TarnOnlineUrl"), "https://online.tarn.invalid") << "built from the built-in host";
  EXPECT_NE(log.text().find("Preferences: invalid default value: requestLimitsScale=abc"), std::string::npos);
}

#include "preferences/LinuxPreferences.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/PreferenceTestSupport.h"
#include "support/TempEnvironment.h"

namespace {

class LinuxPreferencesTest : public ::testing::Test {
 protected:
  LinuxPreferencesTest() : file_(env_.path("Preferences.xml")) {}

  // A store over file_ with a few definitions of each type.
  LinuxPreferences& open() {
    store_.emplace(file_, std::nullopt);
    store_->addPreference("Flag", true, PreferenceFlags::None, "general");
    store_->addPreference("Off", false, PreferenceFlags::None, "general");
    store_->addPreference("Name", "built-in", PreferenceFlags::None, "general");
    store_->addPreference("Count", int32_t{42}, PreferenceFlags::None, "general");
    store_->addPreference("Ratio", 1.5, PreferenceFlags::None, "general");
    store_->addPreference("DvrIncrementalEpgLoader", false, PreferenceFlags::Hidden, "");
    return *store_;
  }

  // The file's root attributes; none when there is no file.
  std::optional<std::map<std::string, std::string>> stored() const {
    if (!std::filesystem::exists(file_)) return std::nullopt;
    return RootAttributes(file_);
  }

  TempEnvironment env_;
  std::string file_;
  std::optional<LinuxPreferences> store_;
};

}  // namespace

TEST_F(LinuxPreferencesTest, StoredTextsReadByEachGettersRule) {
  WriteWholeFile(file_, R"(<?xml version="1.0"?>)"
                        R"(<Preferences A="true" B="1" C="0" D="" E="yes" F="12abc" G="abc" H="99999999999")"
                        R"( I="-99999999999" J="2.5x" K="x" Off="1" Count="7" Name="" Ratio=" 3"/>)");
  LinuxPreferences& store = open();
  struct Case {
    const char* id;
    bool asBool;
    int asInt;
    double asDouble;
    const char* asString;
  };
  const Case cases[] = {
      {"A", false, 0, 0.0, "true"},  // only "1" is true
      {"B", true, 1, 1.0, "1"},
      {"C", false, 0, 0.0, "0"},
      {"D", false, 0, 0.0, ""},  // present but empty counts as present
      {"E", false, 0, 0.0, "yes"},
      {"F", false, 12, 12.0, "12abc"},
      {"G", false, 0, 0.0, "abc"},
      {"H", false, std::numeric_limits<int32_t>::max(), 99999999999.0, "99999999999"},
      {"I", false, std::numeric_limits<int32_t>::min(), -99999999999.0, "-99999999999"},
      {"J", false, 2, 2.5, "2.5x"},
      {"K", false, 0, 0.0, "x"},
      {"Off", true, 1, 1.0, "1"},
      {"Count", false, 7, 7.0, "7"},
      {"Name", false, 0, 0.0, ""},
      {"Ratio", false, 3, 3.0, " 3"},
      // Nothing stored: the definition's default, or the neutral value for
      // an unregistered id (also one differing only in letter case).
      {"Flag", true, 0, 0.0, ""},
      {"flag", false, 0, 0.0, ""},
      {"Missing", false, 0, 0.0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store.getBool(c.id), c.asBool) << c.id;
    EXPECT_EQ(store.getInt(c.id), c.asInt) << c.id;
    EXPECT_EQ(store.getDouble(c.id), c.asDouble) << c.id;
    EXPECT_EQ(store.getString(c.id), c.asString) << c.id;
  }
  // Another type's getter of a registered id with nothing stored: neutral.
  EXPECT_TRUE(store.getBool("Flag"));
  EXPECT_EQ(store.getString("Flag"), "");
  EXPECT_EQ(store.getInt("Flag"), 0);
  // The typed defaults of the definitions.
  store.remove("Count");
  store.remove("Name");
  store.remove("Ratio");
  EXPECT_EQ(store.getInt("Count"), 42);
  EXPECT_EQ(store.getString("Name"), "built-in");
  EXPECT_EQ(store.getDouble("Ratio"), 1.5);
}

TEST_F(LinuxPreferencesTest, SetConvertsByTheDefinitionsType) {
  LinuxPreferences& store = open();
  struct Case {
    const char* id;
    const char* text;
    std::optional<std::string> stored;  // none: the attribute is absent
  };
  const Case cases[] = {
      {"Flag", "TRUE", "1"},   {"Flag", "1", "1"},     {"Flag", "yes", "0"},     {"Flag", "", std::nullopt},
      {"Count", "+7", "7"},    {"Count", "-0", "0"},   {"Count", "", std::nullopt},
      {"Ratio", "0.1", "0.10000000000000001"},          {"Ratio", "", std::nullopt},
      {"Name", "", ""},        {"Name", "a&b<c\"", "a&b<c\""},
  };
  PreferenceEventRecorder::Get().take();
  for (const Case& c : cases) {
    EXPECT_TRUE(store.set(c.id, c.text)) << c.id << "=" << c.text;
    const auto attributes = RootAttributes(file_);
    const auto found = attributes.find(c.id);
    EXPECT_EQ(found != attributes.end() ? std::optional<std::string>(found->second) : std::nullopt, c.stored)
        << c.id << "=" << c.text;
    EXPECT_EQ(PreferenceEventRecorder::Get().take(), std::vector<std::string>{c.id});
  }

  // A text that is not a number of the type raises and changes nothing.
  store.set("Count", "9");
  const std::string before = ReadWholeFile(file_);
  for (const char* text : {"7x", " 7", "2147483648", "1.5"}) EXPECT_ANY_THROW(store.set("Count", text)) << text;
  EXPECT_THROW(store.set("Ratio", "fast"), std::invalid_argument);
  EXPECT_EQ(ReadWholeFile(file_), before);
  EXPECT_EQ(store.getInt("Count"), 9);
}

TEST_F(LinuxPreferencesTest, UnknownIdIsRefusedWithoutWriting) {
  const LogCapture capture;
  LinuxPreferences& store = open();
  PreferenceEventRecorder::Get().take();
  EXPECT_FALSE(store.set("flag", "1"));
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_TRUE(PreferenceEventRecorder::Get().take().empty());
  EXPECT_EQ(store.getPreference("Nope"), nullptr);
  const std::string log = capture.text();
  EXPECT_NE(log.find("Preferences: cannot find unknown pref flag"), std::string::npos);
  EXPECT_NE(log.find("Preferences: cannot find unknown pref Nope"), std::string::npos);
}

TEST_F(LinuxPreferencesTest, EveryChangeRewritesThePrivateFileAndIsAnnounced) {
  LinuxPreferences& store = open();
  EXPECT_TRUE(store.getBool("Flag"));
  EXPECT_FALSE(std::filesystem::exists(file_)) << "nothing is written before the first change";
  PreferenceEventRecorder::Get().take();

  EXPECT_TRUE(store.setBool("Off", true));
  EXPECT_TRUE(store.setInt("Count", -3));
  EXPECT_TRUE(store.setDouble("Ratio", 0.1));
  EXPECT_TRUE(store.setString("Name", "Den"));
  EXPECT_TRUE(store.remove("Absent"));  // nothing to remove still writes and announces
  EXPECT_EQ(PreferenceEventRecorder::Get().take(),
            (std::vector<std::string>{"Off", "Count", "Ratio", "Name", "Absent"}));
  EXPECT_EQ(RootAttributes(file_), (std::map<std::string, std::string>{
                                       {"Off", "1"}, {"Count", "-3"}, {"Ratio", "0.10000000000000001"}, {"Name", "Den"}}));
  struct stat info {};
  ASSERT_EQ(::stat(file_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Storing false for DvrIncrementalEpgLoader is ignored; true is stored.
  const std::string before = ReadWholeFile(file_);
  EXPECT_TRUE(store.setBool("DvrIncrementalEpgLoader", false));
  EXPECT_EQ(ReadWholeFile(file_), before);
  EXPECT_TRUE(PreferenceEventRecorder::Get().take().empty());
  EXPECT_TRUE(store.setBool("DvrIncrementalEpgLoader", true));
  EXPECT_EQ(RootAttributes(file_).at("DvrIncrementalEpgLoader"), "1");

  // A new store reads back what was written.
  LinuxPreferences again(file_, std::nullopt);
  EXPECT_EQ(again.readString("Name", ""), "Den");
  EXPECT_EQ(again.readDouble("Ratio", 0), 0.1);
}

TEST_F(LinuxPreferencesTest, ChangesKeepWhatAnotherProgramWroteMeanwhile) {
  WriteWholeFile(file_, R"(<?xml version="1.0"?><Preferences Name="first" Foreign="keep"><Extra a="1"/></Preferences>)");
  LinuxPreferences& store = open();
  ASSERT_TRUE(store.setInt("Count", 1));

  // The main server adds one value and changes another after we loaded.
  WriteWholeFile(file_, R"(<?xml version="1.0"?><Preferences Name="theirs" Foreign="keep" Count="1" )"
                        R"(Added="by-them"><Extra a="1"/></Preferences>)");
  ASSERT_TRUE(store.setBool("Off", true));
  EXPECT_EQ(RootAttributes(file_), (std::map<std::string, std::string>{
                                       {"Name", "theirs"}, {"Foreign", "keep"}, {"Count", "1"}, {"Added", "by-them"},
                                       {"Off", "1"}}));
  EXPECT_NE(ReadWholeFile(file_).find("<Extra a=\"1\"/>"), std::string::npos);
  EXPECT_EQ(store.getString("Name"), "theirs") << "the re-read content is what the store serves";

  // Only the changed attribute is applied: a removal drops just that one.
  ASSERT_TRUE(store.remove("Added"));
  EXPECT_EQ(RootAttributes(file_).count("Added"), 0u);
  EXPECT_EQ(RootAttributes(file_).at("Name"), "theirs");
}

TEST_F(LinuxPreferencesTest, FailedWriteReportsFalseAndIsRetriedWithTheNextChange) {
  // The folder of the file does not exist, so no write can succeed.
  file_ = env_.path("missing-folder/Preferences.xml");
  LinuxPreferences& store = open();
  PreferenceEventRecorder::Get().take();
  EXPECT_FALSE(store.setString("Name", "kept"));
  EXPECT_FALSE(store.set("Count", "5"));
  EXPECT_EQ(store.getString("Name"), "kept") << "the value stays in memory";
  EXPECT_EQ(PreferenceEventRecorder::Get().take(), (std::vector<std::string>{"Name", "Count"}));

  std::filesystem::create_directories(env_.path("missing-folder"));
  EXPECT_TRUE(store.setBool("Off", true));
  EXPECT_EQ(RootAttributes(file_),
            (std::map<std::string, std::string>{{"Name", "kept"}, {"Count", "5"}, {"Off", "1"}}));
}

TEST_F(LinuxPreferencesTest, EmptyFileIsTreatedAsMissing) {
  WriteWholeFile(file_, "");
  LinuxPreferences& store = open();
  EXPECT_TRUE(store.getBool("Flag"));
  EXPECT_EQ(store.getInt("Count"), 42);
  EXPECT_TRUE(store.setString("Name", "Den"));
  EXPECT_EQ(RootAttributes(file_), (std::map<std::string, std::string>{{"Name", "Den"}}));
}

TEST_F(LinuxPreferencesTest, CorruptFileIsReportedAndNeverOverwritten) {
  const std::string corrupt = "<Preferences Name=\"Den\"";
  WriteWholeFile(file_, corrupt);
  testing::internal::CaptureStderr();
  EXPECT_THROW(LinuxPreferences(file_, std::nullopt), std::runtime_error);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to load preferences at " + file_ + "\n"),
            std::string::npos);
  EXPECT_EQ(ReadWholeFile(file_), corrupt);

  // A file spoiled after start-up is not written over either.
  WriteWholeFile(file_, "<Preferences/>");
  LinuxPreferences& store = open();
  WriteWholeFile(file_, corrupt);
  EXPECT_FALSE(store.setString("Name", "mine"));
  EXPECT_EQ(ReadWholeFile(file_), corrupt);
  EXPECT_EQ(store.getString("Name"), "mine");
}

// The XML library reads a "<" in a namespace declaration's address (escaped
// as "&lt;") but writes it back bare: written, the changed file could not
// be read again by anyone. Such a change stays in memory and the file as it
// was; files the library writes back faithfully are changed as usual.
TEST_F(LinuxPreferencesTest, ChangeThatWouldNotReadBackLeavesTheFileAlone) {
  struct Case {
    std::string file;
    bool written;
  };
  const Case cases[] = {
      {R"(<Preferences xmlns:x="a&amp;&lt;" Name="Den"/>)", false},
      {R"(<Preferences xmlns:x="urn:a&lt;b" Name="Den"/>)", false},
      {R"(<Preferences xmlns:x="urn:a&amp;b" Name="Den"/>)", true},
      {R"(<Preferences Name="a&lt;b&amp;&quot;c&quot;"/>)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    WriteWholeFile(file_, c.file);
    LinuxPreferences& store = open();
    const LogCapture capture;
    EXPECT_EQ(store.setString("Count", "7"), c.written);
    EXPECT_EQ(store.getInt("Count"), 7) << "the value stays in memory";
    if (c.written) {
      EXPECT_EQ(RootAttributes(file_).at("Count"), "7");
      EXPECT_EQ(LinuxPreferences(file_, std::nullopt).readString("Name", ""), store.readString("Name", ""));
    } else {
      EXPECT_EQ(ReadWholeFile(file_), c.file);
      EXPECT_EQ(capture.errorCount("Preferences: " + file_ + " would not read back once changed"), 1u);
    }
  }
}

TEST_F(LinuxPreferencesTest, ConcurrentReadersAndWritersAllLand) {
  LinuxPreferences& store = open();
  constexpr int kWriters = 4;
  constexpr int kRounds = 40;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&store, w] {
      for (int round = 1; round <= kRounds; ++round) store.setInt("W" + std::to_string(w), round);
    });
  }
  std::atomic<long> reads{0};
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        for (int w = 0; w < kWriters; ++w) store.getInt("W" + std::to_string(w));
        store.getBool("Flag");
        reads.fetch_add(1);
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[w].join();
  stop = true;
  for (size_t i = kWriters; i < threads.size(); ++i) threads[i].join();

  const auto attributes = RootAttributes(file_);
  for (int w = 0; w < kWriters; ++w) {
    EXPECT_EQ(attributes.at("W" + std::to_string(w)), std::to_string(kRounds));
    EXPECT_EQ(store.getInt("W" + std::to_string(w)), kRounds);
  }
  EXPECT_GT(reads.load(), 0);
}

// A thread that has read a value sees a change made on another thread at its
// next read, and a second store over another file never answers with the
// first one's values.
TEST_F(LinuxPreferencesTest, ReadsSeeChangesFromOtherThreadsAndStoresStayApart) {
  LinuxPreferences& store = open();
  std::atomic<int> step{0};
  std::vector<int32_t> seen;
  std::thread reader([&] {
    seen.push_back(store.getInt("Count"));
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
    seen.push_back(store.getInt("Count"));
    seen.push_back(store.getInt("Count"));
  });
  while (step.load() != 1) std::this_thread::yield();
  ASSERT_TRUE(store.setInt("Count", 7));
  step = 2;
  reader.join();
  EXPECT_EQ(seen, (std::vector<int32_t>{42, 7, 7}));

  EXPECT_TRUE(store.remove("Count"));
  EXPECT_EQ(store.getInt("Count"), 42);
  EXPECT_TRUE(store.setBool("Off", true));
  LinuxPreferences other(env_.path("Other.xml"), std::nullopt);
  other.addPreference("Off", false, PreferenceFlags::None, "general");
  EXPECT_TRUE(store.getBool("Off"));
  EXPECT_FALSE(other.getBool("Off"));
  EXPECT_TRUE(store.getBool("Off"));
}

// Once the registry is complete a thread keeps its typed readings; every
// change of a value, and a definition filed again with another default, must
// still show at the next read of each type.
TEST_F(LinuxPreferencesTest, KeptReadingsFollowChangesAndRedefinitions) {
  LinuxPreferences& store = open();
  store.initialize();
  ASSERT_TRUE(store.isComplete());
  struct Reading {
    bool flag;
    std::string name;
    int count;
    double ratio;
    bool operator==(const Reading&) const = default;
  };
  const auto read = [&store] {
    return Reading{store.getBool("Flag"), store.getString("Name"), store.getInt("Count"), store.getDouble("Ratio")};
  };
  const Reading defaults{true, "built-in", 42, 1.5};
  EXPECT_EQ(read(), defaults);
  EXPECT_EQ(read(), defaults);

  ASSERT_TRUE(store.setBool("Flag", false));
  ASSERT_TRUE(store.setString("Name", "Den"));
  ASSERT_TRUE(store.setInt("Count", -3));
  ASSERT_TRUE(store.setDouble("Ratio", 0.25));
  const Reading changed{false, "Den", -3, 0.25};
  EXPECT_EQ(read(), changed);
  EXPECT_EQ(read(), changed);

  for (const char* id : {"Flag", "Name", "Count", "Ratio"}) ASSERT_TRUE(store.remove(id));
  EXPECT_EQ(read(), defaults);

  // The same ids filed again with other defaults; nothing stored changed.
  store.addPreference("Flag", false, PreferenceFlags::None, "general");
  store.addPreference("Name", "other", PreferenceFlags::None, "general");
  store.addPreference("Count", int32_t{7}, PreferenceFlags::None, "general");
  store.addPreference("Ratio", 2.5, PreferenceFlags::None, "general");
  const Reading redefined{false, "other", 7, 2.5};
  EXPECT_EQ(read(), redefined);

  // Another thread starts from its own readings and sees the same.
  Reading seen;
  std::thread reader([&] { seen = read(); });
  reader.join();
  EXPECT_EQ(seen, redefined);
}

TEST(PreferencesBaseTest, SettersWithoutAStoreRefuse) {
  // The typed setters of Preferences itself, reached by a store that does
  // not override them.
  class NoStore final : public Preferences {
   public:
    NoStore() : Preferences(std::nullopt) {}
    bool readBool(std::string_view, bool d) const override { return d; }
    std::string readString(std::string_view, const std::string& d) const override { return d; }
    int32_t readInt(std::string_view, int32_t d) const override { return d; }
    double readDouble(std::string_view, double d) const override { return d; }
    bool remove(std::string_view) override { return false; }
  };
  TempEnvironment env;
  const LogCapture capture;
  NoStore store;
  EXPECT_FALSE(store.setString("A", "x"));
  EXPECT_FALSE(store.setBool("B", true));
  EXPECT_FALSE(store.setInt("C", -4));
  EXPECT_FALSE(store.setDouble("D", 0.5));
  const std::string log = capture.text();
  for (const char* line : {"not setting A to x", "not setting B to true", "not setting C to -4",
                           "not setting D to 0.500000"}) {
    EXPECT_NE(log.find(std::string("WARNING: no platform-specific preference store, ") + line), std::string::npos)
        << line;
  }
}

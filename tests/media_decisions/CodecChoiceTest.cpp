// The codec manager's choice of an implementation, with a scripted codec
// test standing in for libav.
#include "media_decisions/CodecManager.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/gpu/GpuInfo.h"
#include "foundation/text/CryptoHash.h"
#include "media_decisions/CodecRequirements.h"
#include "media_decisions/CodecTables.h"
#include "media_decisions/LibavExtensions.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/PreferenceTestSupport.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

namespace {

// Sets only the fields given here and leaves the others at their defaults.
GPU MakeGpu(int32_t vendor, uint64_t flags, std::string id) {
  GPU gpu;
  gpu.vendor = vendor;
  gpu.flags = flags;
  gpu.id = std::move(id);
  return gpu;
}

// With this GPU the encoder choice passes over h264_vaapi without testing it and tests h264_nvenc.
// With the Intel one below it is the other way round.
const GPU kNvidia = MakeGpu(2, 1u << 3, "10de:1b80@0000:01:00.0");
const GPU kIntelVaapi = MakeGpu(1, 1u << 0, "8086:3e92@0000:00:02.0");

// A codec test that passes exactly the listed "implementation/api" pairs and
// records every call.
struct ScriptedCodecTest {
  // Written as implementation, slash, api. Encoder tests have an empty api, so their entries end
  // in the slash, as in h264_nvenc/; decoder tests name one, as in av1/vaapi. A test may change
  // the list between calls, and the next codec test sees the change.
  std::vector<std::string> passing;
  std::vector<std::string> calls;

  // The returned function keeps a pointer to this object, so the object must stay where it is and
  // outlive the manager that uses the function. The requirements are ignored: a pair passes or
  // fails whatever profile, GPU or rate is asked for.
  CodecManager::CodecTestFunction function() {
    return [this](const std::string& implementation, const CodecRequirements&, const std::string& api) {
      const std::string call = implementation + "/" + api;
      calls.push_back(call);
      for (const std::string& pass : passing) {
        if (pass == call) return true;
      }
      return false;
    };
  }
};

// Gives each test a manager on its own temporary environment, with the scripted codec test in
// place of a real one.
class CodecChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings are installed before the manager is initialized.
    TestSettings::Install();
    manager_.initialize();
  }
  void installModule(const std::string& implementation, CodecManager::Type direction) {
    WriteWholeFile(manager_.modulePath(implementation, direction), "module");
  }

  LogCapture startLog_;
  TempEnvironment env_;
  // Declared before manager_ so that it is built first and destroyed last, because the manager's
  // test function points into it.
  ScriptedCodecTest script_;
  CodecManager manager_{script_.function()};
};

}  // namespace

TEST_F(CodecChoiceTest, ChoosesByTableOrderTestsAndAvailability) {
  struct Case {
    std::string name;
    CodecRequirements requirements;
    std::vector<std::string> passing;    // scripted test passes
    std::vector<std::string> installed;  // decoder modules present
    std::string expected;
    // The exact calls in order. Rows skipped for the GPU's vendor do not show up here, and neither
    // do software rows, which are chosen without a test.
    std::vector<std::string> expectedTests;
  };
  // Builds the requirements with defaults for what most rows leave open: no GPU, rate 0 and the
  // profile check on. GPU and rate are not constructor arguments and are set afterwards.
  const auto requirements = [](bool hardware, const char* codec, CodecManager::Type direction, const char* profile,
                               std::optional<GPU> gpu = std::nullopt, int32_t sampleRate = 0,
                               bool skipProfileCheck = false) {
    CodecRequirements made(hardware, codec, direction, profile, skipProfileCheck);
    made.gpu = std::move(gpu);
    made.sampleRate = sampleRate;
    return made;
  };
  // The h264 encoder rows show the order: vaapi, then nvenc, then libx264 as the software answer.
  // For aac with profile lc, the aac_lc row comes first, but an installed plain aac module wins
  // over an aac_lc that is not installed. When neither is installed the first match is returned
  // anyway.
  const Case cases[] = {
      {"nvidia: vaapi skipped untested, nvenc passes", requirements(true, "h264", CodecManager::Encoder, "", kNvidia),
       {"h264_nvenc/"}, {}, "h264_nvenc", {"h264_nvenc/"}},
      {"nvidia: nvenc fails, software answers even without its module",
       requirements(true, "h264", CodecManager::Encoder, "", kNvidia), {}, {}, "libx264", {"h264_nvenc/"}},
      {"no GPU: every hardware row is tried", requirements(true, "h264", CodecManager::Encoder, ""), {}, {},
       "libx264", {"h264_vaapi/", "h264_nvenc/"}},
      {"hardware not wanted", requirements(false, "h264", CodecManager::Encoder, ""), {"h264_vaapi/"}, {}, "libx264",
       {}},
      {"eac3 at 44100: tested, skipped for its rate, first software candidate",
       requirements(true, "eac3", CodecManager::Encoder, "", std::nullopt, 44100), {"eac3_mlw/"}, {}, "eac3_mlw",
       {"eac3_mlw/"}},
      {"eac3 at 48000: the hardware fallback", requirements(true, "eac3", CodecManager::Encoder, "", std::nullopt, 48000),
       {"eac3_mlw/"}, {}, "eac3_mlw", {"eac3_mlw/"}},
      {"aac lc with its module", requirements(false, "aac", CodecManager::Decoder, "lc"), {}, {"aac_lc", "aac"},
       "aac_lc", {}},
      {"aac lc with only the plain module", requirements(false, "aac", CodecManager::Decoder, "lc"), {}, {"aac"}, "aac",
       {}},
      {"aac lc without modules", requirements(false, "aac", CodecManager::Decoder, "lc"), {}, {}, "aac_lc", {}},
      {"he-aac never takes the lc row", requirements(false, "aac", CodecManager::Decoder, "he-aac"), {}, {"aac_lc"},
       "aac", {}},
      {"profile check skipped", requirements(false, "aac", CodecManager::Decoder, "he-aac", std::nullopt, 0, true), {},
       {}, "aac_lc", {}},
      {"av1 is built in", requirements(false, "av1", CodecManager::Decoder, ""), {}, {}, "libdav1d", {}},
      {"unknown codec", requirements(true, "H264", CodecManager::Encoder, ""), {}, {}, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new script and manager for each case, so that neither recorded calls nor remembered
    // verdicts carry over.
    ScriptedCodecTest script{c.passing, {}};
    CodecManager manager(script.function());
    // The case's index in the array names its folder, so case 0 uses a subfolder called 0 and
    // modules written for one case are not found by another. This needs c to be a reference into
    // the array; the address of a copy would give a meaningless index.
    manager.versionFolder = manager_.versionFolder + "/" + std::to_string(&c - cases);
    for (const std::string& implementation : c.installed) {
      WriteWholeFile(manager.modulePath(implementation, CodecManager::Decoder), "module");
    }
    EXPECT_EQ(manager.chooseCodec(c.requirements), c.expected);
    // Compares the order as well as the names, so an extra or repeated test fails too.
    EXPECT_EQ(script.calls, c.expectedTests);
  }
}

// The choice with its availability gives the same implementation as the
// plain choice, and the availability isCodecAvailable gives for it: for
// every codec of both tables, with and without hardware, with hardware rows
// passing or failing their tests, some modules present and others not.
TEST_F(CodecChoiceTest, ChoiceWithAvailabilityAgreesWithIsCodecAvailable) {
  struct Setting {
    const char* name;
    bool hardware;
    std::optional<GPU> gpu;
    std::vector<std::string> passing;
  };
  const Setting settings[] = {
      {"software", false, std::nullopt, {}},
      {"hardware, every test fails", true, std::nullopt, {}},
      {"hardware, every test passes", true, std::nullopt,
       {"h264_vaapi/", "hevc_vaapi/", "h264_nvenc/", "hevc_nvenc/", "eac3_mlw/"}},
      {"hardware on nvidia, nvenc passes", true, kNvidia, {"h264_nvenc/", "hevc_nvenc/"}},
  };
  for (const CodecManager::Type direction : {CodecManager::Decoder, CodecManager::Encoder}) {
    const auto table = direction == CodecManager::Decoder ? DecoderCodecTable() : EncoderCodecTable();
    std::vector<std::string> codecs;
    for (const CodecTableEntry& row : table) {
      // A codec can have several rows, one for each implementation. Each is listed once, in table
      // order.
      if (std::find(codecs.begin(), codecs.end(), row.codec) == codecs.end()) codecs.push_back(row.codec);
    }
    // Covers the path where no row matches and the chosen name is empty. The flag has to be set
    // there as well.
    codecs.push_back("no-such-codec");
    for (const Setting& setting : settings) {
      ScriptedCodecTest script{setting.passing, {}};
      CodecManager manager(script.function());
      // A folder for each setting keeps its modules apart from those of the other settings.
      manager.versionFolder = manager_.versionFolder + "/" + setting.name;
      // Every other downloadable module present.
      int downloadable = 0;
      for (const CodecTableEntry& row : table) {
        // The counter moves only for downloadable rows, because && stops at the others. The first,
        // third, fifth and so on are written, which leaves both installed and absent modules to
        // compare.
        if (row.downloadable && downloadable++ % 2 == 0) {
          WriteWholeFile(manager.modulePath(row.implementation, direction), "module");
        }
      }
      for (const std::string& codec : codecs) {
        for (const char* profile : {"", "lc", "main"}) {
          SCOPED_TRACE(std::string(setting.name) + ", " + codec + ", profile '" + profile + "'");
          CodecRequirements requirements(setting.hardware, codec, direction, profile, false);
          requirements.gpu = setting.gpu;
          // A rate of 48000 lets eac3_mlw be taken as a hardware row; at 44100 it would be passed
          // over.
          requirements.sampleRate = 48000;
          // Set on every path, whatever it held before.
          for (const bool before : {false, true}) {
            // A path that forgot to write the flag would leave the starting value in place. That
            // could agree with isCodecAvailable for one of the two starts, but not for both.
            bool available = before;
            const std::string chosen = manager.chooseCodec(requirements, available);
            EXPECT_EQ(chosen, manager.chooseCodec(requirements));
            EXPECT_EQ(available, manager.isCodecAvailable(chosen, direction)) << chosen;
          }
        }
      }
    }
  }
}

TEST_F(CodecChoiceTest, VerdictsAreTestedOncePerKey) {
  CodecRequirements wanted(true, "h264", CodecManager::Encoder, "", false);
  EXPECT_EQ(manager_.chooseCodec(wanted), "libx264");
  // The second call adds nothing to the recorded calls. Both hardware tests failed the first time,
  // so failed encoder verdicts are remembered too.
  EXPECT_EQ(manager_.chooseCodec(wanted), "libx264");
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"h264_vaapi/", "h264_nvenc/"}));
  // Another GPU is another key (and an Intel device is never tried with
  // nvenc).
  wanted.gpu = kIntelVaapi;
  // The result does not matter here, only which tests run: the vaapi test is repeated for the new
  // GPU, although it already failed without one.
  manager_.chooseCodec(wanted);
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"h264_vaapi/", "h264_nvenc/", "h264_vaapi/"}));
}

TEST_F(CodecChoiceTest, HardwareDecoderRenamesAv1AndCachesOnlySuccesses) {
  script_.passing = {"av1/vaapi"};
  // The hardware flag is false, and chooseHardwareDecoder still offers a hardware API; it does not
  // depend on that flag.
  CodecRequirements main(false, "av1", CodecManager::Decoder, "main", false);
  main.gpu = kIntelVaapi;
  // The name goes in as the software decoder and is rewritten when hardware is chosen: libdav1d
  // becomes av1, the decoder that works with vaapi. The returned text is the API.
  std::string name = "libdav1d";
  EXPECT_EQ(manager_.chooseHardwareDecoder(name, main), "vaapi");
  EXPECT_EQ(name, "av1");
  // Put back because the first call changed it. The second call must rename it again although its
  // verdict comes from the cache.
  name = "libdav1d";
  EXPECT_EQ(manager_.chooseHardwareDecoder(name, main), "vaapi");
  EXPECT_EQ(name, "av1");
  // One recorded call for two choices shows that the success was remembered.
  EXPECT_EQ(script_.calls, std::vector<std::string>{"av1/vaapi"});

  CodecRequirements high(false, "av1", CodecManager::Decoder, "high", false);
  high.gpu = kIntelVaapi;
  name = "libdav1d";
  // The script would pass av1/vaapi for any profile, so an empty answer means the high profile was
  // refused before the test was asked. The name then stays as it was.
  EXPECT_EQ(manager_.chooseHardwareDecoder(name, high), "");
  EXPECT_EQ(name, "libdav1d");

  name = "no-such-decoder";
  // A decoder without a hardware row gives an empty API and keeps its name.
  EXPECT_EQ(manager_.chooseHardwareDecoder(name, main), "");
  EXPECT_EQ(name, "no-such-decoder");
}

TEST_F(CodecChoiceTest, HardwareDecoderFetchesTheModuleBeforeEachTry) {
  HttpTestServer server;
  const std::string module = "h264 module";
  // The digest of the exact bytes served at /m is sent as fileSha, so the description and the
  // download agree.
  CryptoHash hash(kSha1Nid);
  hash.Update(module);
  server.route("GET", "/api/codecs/h264_decoder",
               HttpTestResponse::Text(200, "<MediaContainer><Codec url=\"" + server.url("/m") + "\" fileSha=\"" +
                                               hash.HexDigest() + "\"/></MediaContainer>"));
  server.route("GET", "/m", HttpTestResponse::Text(200, module));
  // Installed again now that the server's address is known, so that codec requests go to the test
  // server.
  TestSettings::Install({{"TarnOnlineUrl", server.baseUrl()}});

  CodecRequirements high(false, "h264", CodecManager::Decoder, "high", false);
  // The count may already be above zero from earlier work in the process, so the check below
  // compares the difference.
  const uint64_t rescans = LibavRescanCount();
  std::string name = "h264";
  // No GPU is given, so both APIs are tried, and with nothing in the passing list both fail.
  EXPECT_EQ(manager_.chooseHardwareDecoder(name, high), "");
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"h264/vaapi", "h264/nvdec"}));
  // One rescan for each of the two tries, although only the first had to download.
  EXPECT_EQ(LibavRescanCount(), rescans + 2);
  EXPECT_EQ(ReadWholeFile(manager_.modulePath("h264", CodecManager::Decoder)), module);
  // One request for the description and one for the module.
  EXPECT_EQ(server.requestCount(), 2u);  // the second try found the file

  // A failure is not cached: the next call tries again, now with success.
  script_.passing = {"h264/nvdec"};
  EXPECT_EQ(manager_.chooseHardwareDecoder(name, high), "nvdec");
  // Two calls from the first choice and two from this one: vaapi fails again before nvdec passes.
  // A remembered vaapi failure would have left the count at 3.
  EXPECT_EQ(script_.calls.size(), 4u);
}

// TestCodec against Debian's libav. The machine has no graphics device, so
// hardware device creation and frame-pool set-up go through the test seam.
#include "media_decisions/CodecTest.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
}

#include "foundation/gpu/GpuInfo.h"
#include "media_decisions/CodecRequirements.h"
#include "media_decisions/CodecTestSeam.h"
#include "media_decisions/LazyLibavcodec.h"
#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

// An allocated but never initialised device of the asked type: enough for
// the set-up steps, useless for real work.
int FakeDevice(AVBufferRef** device, int type, const char*, AVDictionary*) {
  *device = av_hwdevice_ctx_alloc(static_cast<AVHWDeviceType>(type));
  return *device ? 0 : AVERROR(ENOMEM);
}

class CodecTestTest : public ::testing::Test {
 protected:
  void SetUp() override { TestSettings::Install(); }
  void TearDown() override { SetCodecTestSeamForTesting({}); }

  static CodecRequirements Decoder(const char* profile = "") {
    return CodecRequirements(false, "", kCodecDecoder, profile, false);
  }
  static CodecRequirements Encoder(int32_t width = 1280, int32_t height = 720) {
    CodecRequirements requirements(false, "", kCodecEncoder, "", false);
    requirements.width = width;
    requirements.height = height;
    return requirements;
  }

  LogCapture startLog_;
};

}  // namespace

TEST_F(CodecTestTest, SoftwarePathsAgainstLibav) {
  struct Case {
    std::string implementation;
    CodecRequirements requirements;
    bool passes;
    std::string expectedLine;
  };
  const Case cases[] = {
      {"eac3_mlw", Encoder(), true, "Codecs: testing eac3_mlw (encoder)"},
      {"h264", Decoder("High"), true, "Codecs: Testing with profile 'High'"},
      {"vc1", Decoder(), true, "Codecs: testing vc1 (decoder)"},
      {"av1", Decoder(), true, "Codecs: testing av1 (decoder)"},
      {"hevc", Decoder("main 10"), true, "Codecs: Testing with profile 'Main 10'"},
      {"flac", Encoder(), true, "Codecs: testing flac (encoder)"},
      {"no_such_codec", Decoder(), false, "Failed to find decoder 'no_such_codec'"},
      {"no_such_codec", Encoder(), false, "Failed to find encoder 'no_such_codec'"},
      // The test's audio set-up (signed 16-bit) is one the native aac
      // encoder refuses.
      {"aac", Encoder(), false, "Codecs: avcodec_open2 returned -22 for encoder 'aac'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.implementation);
    const LogCapture log;
    EXPECT_EQ(TestCodec(c.implementation, c.requirements, ""), c.passes);
    EXPECT_EQ(log.count(c.expectedLine), 1u) << log.text();
  }
}

// Without libavcodec (it could not be loaded) no codec is found, and a test
// fails as for an unknown codec; "_mlw" implementations need none.
TEST_F(CodecTestTest, WithoutLibavcodecNoCodecIsFound) {
  bool asked = false;
  CodecTestSeam seam;
  seam.libavcodec = [&]() -> const LibavcodecFunctions* {
    asked = true;
    return nullptr;
  };
  SetCodecTestSeamForTesting(seam);
  {
    const LogCapture log;
    EXPECT_FALSE(TestCodec("h264", Decoder(), ""));
    EXPECT_TRUE(asked);
    EXPECT_EQ(log.count("Failed to find decoder 'h264'"), 1u) << log.text();
    EXPECT_FALSE(TestCodec("flac", Encoder(), ""));
    EXPECT_EQ(log.count("Failed to find encoder 'flac'"), 1u) << log.text();
  }
  asked = false;
  EXPECT_TRUE(TestCodec("eac3_mlw", Encoder(), "vaapi"));
  EXPECT_FALSE(asked);
}

TEST_F(CodecTestTest, MlwImplementationsPassWithoutOpeningAnything) {
  const LogCapture log;
  EXPECT_TRUE(TestCodec("eac3_mlw", Encoder(), "vaapi"));
  EXPECT_EQ(log.count("Codecs: testing eac3_mlw (encoder) with hwdevice vaapi"), 1u);
  EXPECT_EQ(log.count("Codecs: hardware transcoding"), 0u);
}

TEST_F(CodecTestTest, HardwareFailuresAreReportedNotRaised) {
  {
    // No graphics device here: the real device creation fails.
    const LogCapture log;
    EXPECT_FALSE(TestCodec("h264_vaapi", Encoder(), ""));
    EXPECT_EQ(log.count("Codecs: testing h264_vaapi (encoder)\n"), 1u) << log.text();
    EXPECT_EQ(log.count("Codecs: hardware transcoding: testing API vaapi for device '' ()"), 1u);
    EXPECT_EQ(log.count("opening hw device failed - probably not supported by this system, error: "), 1u);
    EXPECT_EQ(log.count("Could not create hardware context for h264_vaapi"), 1u);
  }
  {
    const LogCapture log;
    EXPECT_FALSE(TestCodec("hevc", Decoder(), "opencl"));
    EXPECT_EQ(log.count("unknown hwaccel type 'opencl'"), 1u);
    EXPECT_EQ(log.count("Could not create hardware context for hevc"), 1u);
  }
  {
    SetCodecTestSeamForTesting({FakeDevice, [](AVBufferRef*) { return AVERROR(ENOMEM); }, {}, {}});
    const LogCapture log;
    EXPECT_FALSE(TestCodec("h264_vaapi", Encoder(), ""));
    EXPECT_EQ(log.count("Codecs: hardware transcoding: allocating frames failed, error: "), 1u) << log.text();
  }
}

TEST_F(CodecTestTest, HardwareEncoderSetUpReachesTheOpen) {
  // Device and frame pool "succeed"; the fake device cannot drive a real
  // encoder, so opening fails and is reported.
  SetCodecTestSeamForTesting({FakeDevice, [](AVBufferRef*) { return 0; }, {}, {}});
  const LogCapture log;
  EXPECT_FALSE(TestCodec("h264_vaapi", Encoder(1920, 1080), ""));
  EXPECT_EQ(log.count("Could not create hardware context"), 0u);
  EXPECT_EQ(log.count("Codecs: avcodec_open2 returned "), 1u) << log.text();
  EXPECT_EQ(log.count("for encoder 'h264_vaapi'"), 1u);
}

TEST_F(CodecTestTest, DeviceOptionsComeFromPreferencesAndTheGpu) {
  std::map<std::string, std::string> options;
  std::string argument;
  SetCodecTestSeamForTesting({[&](AVBufferRef**, int, const char* deviceArgument, AVDictionary* dictionary) {
                                argument = deviceArgument ? deviceArgument : "(none)";
                                options.clear();
                                const AVDictionaryEntry* entry = nullptr;
                                while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
                                  options[entry->key] = entry->value;
                                }
                                return AVERROR(ENODEV);
                              },
                              {}, {}, {}});
  GPU intel;
  intel.vendor = 1;
  intel.model = "Test Graphics";
  intel.renderNode = "/dev/dri/renderD128";
  intel.flags = (1u << 0) | (1u << 10) | (1u << 11);
  CodecRequirements requirements = Decoder();
  requirements.gpu = intel;

  const LogCapture log;
  EXPECT_FALSE(TestCodec("hevc", requirements, "vaapi"));
  EXPECT_EQ(argument, "/dev/dri/renderD128");
  EXPECT_EQ(options, (std::map<std::string, std::string>{{"driver", "i965"}}));
  EXPECT_EQ(log.count("testing API vaapi for device '/dev/dri/renderD128' (Test Graphics)"), 1u);

  requirements.gpu->flags = (1u << 0) | (1u << 11);
  TestCodec("hevc", requirements, "vaapi");
  EXPECT_EQ(options, (std::map<std::string, std::string>{{"driver", "iHD"}}));

  TestSettings::Install({{"VaapiDriver", "custom"}, {"VaapiKernelDriver", "i915"}});
  TestCodec("hevc", requirements, "vaapi");
  EXPECT_EQ(options, (std::map<std::string, std::string>{{"driver", "custom"}, {"kernel_driver", "i915"}}));

  requirements.gpu.reset();
  TestCodec("hevc", requirements, "nvdec");
  EXPECT_EQ(argument, "(none)");
  EXPECT_TRUE(options.empty());
}

TEST_F(CodecTestTest, HardwareDecoderOpensAndSampleAllocationFailureFails) {
  SetCodecTestSeamForTesting({FakeDevice, {}, {}, {}});
  {
    // Main profile: the sample test does not run; opening is enough.
    const LogCapture log;
    EXPECT_TRUE(TestCodec("hevc", Decoder("main"), "vaapi"));
    EXPECT_EQ(log.count("dummy-frame"), 0u);
  }
  {
    // Main 10 runs the sample test. The fake device cannot decode, so libav
    // falls back to software: a software frame is a failed test.
    const LogCapture log;
    EXPECT_FALSE(TestCodec("hevc", Decoder("main 10"), "vaapi"));
    EXPECT_EQ(log.count("Codecs: dummy-frame test returned software frame"), 1u) << log.text();
    EXPECT_EQ(log.count("Codecs: packet decode testing returned -95 for decoder 'hevc'"), 1u);
  }
  // A frame that cannot be allocated is a failed test, not a pass.
  SetCodecTestSeamForTesting({FakeDevice, {}, {}, []() -> AVFrame* { return nullptr; }});
  {
    const LogCapture log;
    EXPECT_FALSE(TestCodec("hevc", Decoder("main 10"), "vaapi"));
    EXPECT_EQ(log.count("Codecs: packet decode testing returned -12 for decoder 'hevc'"), 1u) << log.text();
  }
  // Nor is a payload that cannot be allocated.
  SetCodecTestSeamForTesting({FakeDevice, {}, [](AVPacket*, int) { return AVERROR(ENOMEM); }, {}});
  {
    const LogCapture log;
    EXPECT_FALSE(TestCodec("hevc", Decoder("main 10"), "vaapi"));
    EXPECT_EQ(log.count("Codecs: packet decode testing returned -12 for decoder 'hevc'"), 1u) << log.text();
  }
}

// Conversions made by ffmpeg from a library that ffmpeg generated: transcode
// sessions with start, ping and stop, and photo transcodes.
#include "sample_main_server/TranscodeCommands.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "sample_main_server/ChildProcess.h"
#include "sample_main_server/SampleServerTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The path decodes to /library/metadata/101. The session name tv-1 is the key that the ping and
// stop requests of the tests use again.
constexpr const char* kMovieStart =
    "/video/:/transcode/universal/start?path=%2Flibrary%2Fmetadata%2F101&session=tv-1&directPlay=0&directStream=1"
    "&directStreamAudio=1&videoResolution=320x180";

// What ffprobe says about `bytes` ("codec_name=...|..." per stream), or none without ffprobe.
std::optional<std::string> Probe(const std::string& bytes, const std::string& entries) {
  // Without ffprobe the result is none, and callers leave out their checks of the streams while
  // the others still run.
  const auto ffprobe = FindProgram("ffprobe");
  if (!ffprobe) return std::nullopt;
  char folder[] = "/tmp/sample-probe-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return std::nullopt;
  const fs::path file = fs::path(folder) / "probed";
  {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    // Closing writes out the buffered bytes; it has to happen before ffprobe opens the file.
    std::fclose(out);
  }
  // The csv form with p=0 prints the values of each stream without the section name, such as
  // "h264,320,180".
  ChildProcess probe(*ffprobe, {"-v", "error", "-show_entries", entries, "-of", "csv=p=0", file.string()},
                     ChildProcessOptions{true, ""});
  std::string text;
  char buffer[4096];
  // Reads to the end of the output before waiting. In the other order a child blocked on a full
  // pipe would never exit, and wait() would never return.
  while (true) {
    const ssize_t got = ::read(probe.output().get(), buffer, sizeof(buffer));
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  probe.wait();
  fs::remove_all(folder);
  return text;
}

// The width and height in a JPEG's start-of-frame segment.
std::pair<int, int> JpegSize(const std::string& jpeg) {
  // Starts at 2 to step over the start-of-image marker, which has no length. The condition keeps
  // the reads up to at + 8 inside the data.
  for (std::size_t at = 2; at + 9 < jpeg.size();) {
    if (static_cast<unsigned char>(jpeg[at]) != 0xFF) return {0, 0};
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    // Two bytes, high one first: 0x01 0x40 is 256 + 64 = 320. The casts keep bytes above 0x7F from
    // turning negative.
    const std::size_t length =
        (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    // 0xC4 is left out because it marks Huffman tables, not a frame. In a frame segment one
    // precision byte follows the length, then the height, then the width.
    if (marker >= 0xC0 && marker <= 0xC3) {
      const int height = (static_cast<unsigned char>(jpeg[at + 5]) << 8) | static_cast<unsigned char>(jpeg[at + 6]);
      const int width = (static_cast<unsigned char>(jpeg[at + 7]) << 8) | static_cast<unsigned char>(jpeg[at + 8]);
      return {width, height};
    }
    // The length counts its own two bytes but not the two of the marker, so a segment of length 16
    // moves the position by 18.
    at += 2 + length;
  }
  return {0, 0};
}

// Every test gets a server of its own, so sessions opened by one test are unknown to the next,
// while the generated media is shared.
class SampleTranscodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_ = GeneratedMediaFolder();
    // Skipping in SetUp returns from it and keeps the test body from running, so the bodies may
    // use server_ without a check.
    if (!media_) GTEST_SKIP() << "ffmpeg is not installed";
    // The length must be the one GeneratedMediaFolder made its clips with, not the constructor's
    // default for placeholders.
    server_.emplace(*media_, kGeneratedClipSeconds);
  }

  std::optional<fs::path> media_;
  std::optional<InProcessSampleServer> server_;
};

TEST_F(SampleTranscodeTest, VideoSessionSendsMpegTransportStream) {
  const SampleHttpReply reply = SampleGet(server_->port(), kMovieStart);
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "video/mp2t");
  // Requires ten packets, 1880 bytes, because an empty body would pass both the remainder check
  // and the loop below.
  ASSERT_GE(reply.body.size(), 188u * 10);
  // Transport stream packets: 188 bytes, each starting with the sync byte.
  EXPECT_EQ(reply.body.size() % 188, 0u);
  for (std::size_t at = 0; at < reply.body.size(); at += 188) ASSERT_EQ(reply.body[at], 0x47) << at;
  if (const auto streams = Probe(reply.body, "stream=codec_name,width,height")) {
    // Searches within the text because the probe lists several streams, and it is the 320x180 of
    // the request that must come back.
    EXPECT_NE(streams->find("h264,320,180"), std::string::npos) << *streams;
    EXPECT_NE(streams->find("aac"), std::string::npos) << *streams;
  }

  // The session stays known after its output ended, until stopped.
  EXPECT_EQ(SampleGet(server_->port(), "/video/:/transcode/universal/ping?session=tv-1").status, 200);
  EXPECT_EQ(SampleGet(server_->port(), "/video/:/transcode/universal/stop?session=tv-1").status, 200);
  // Once stopped, the session is forgotten: a ping and a second stop both get 404.
  EXPECT_EQ(SampleGet(server_->port(), "/video/:/transcode/universal/ping?session=tv-1").status, 404);
  EXPECT_EQ(SampleGet(server_->port(), "/video/:/transcode/universal/stop?session=tv-1").status, 404);
}

TEST_F(SampleTranscodeTest, HeadOfAStartStartsNoSession) {
  // Uses SampleHttpExchange directly because SampleGet sends only GET, so the token header has to
  // be given here.
  const SampleHttpReply head =
      SampleHttpExchange(server_->port(), kMovieStart, {{"X-Tarn-Token", kSampleToken}}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "video/mp2t");
  // The server is new for this test, so a known tv-1 could only come from the HEAD request above.
  EXPECT_EQ(SampleGet(server_->port(), "/video/:/transcode/universal/ping?session=tv-1").status, 404);
}

TEST_F(SampleTranscodeTest, MusicSessionSendsMp3) {
  const SampleHttpReply reply =
      SampleGet(server_->port(),
                "/music/:/transcode/universal/start?path=%2Flibrary%2Fmetadata%2F323&session=m-1&musicBitrate=128");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "audio/mpeg");
  ASSERT_GT(reply.body.size(), 1000u);
  if (const auto streams = Probe(reply.body, "stream=codec_name")) {
    // Compares the whole text, so a second stream next to the audio, such as a cover picture,
    // would fail the test.
    EXPECT_EQ(*streams, "mp3\n");
  }
}

TEST_F(SampleTranscodeTest, RequestsThatNameNoPlayableItemAreRefused) {
  // For the start requests, a path that leads to no playable item gives 404, while a missing or
  // malformed parameter gives 400. A photo URL on another host counts as malformed, but one that
  // names a local file of the wrong kind gives 404.
  const struct {
    const char* target;
    int status;
  } cases[] = {
      {"/video/:/transcode/universal/start?path=%2Flibrary%2Fmetadata%2F999&session=s", 404},
      {"/video/:/transcode/universal/start?path=%2Flibrary%2Fmetadata%2F323&session=s", 404},  // a track
      {"/video/:/transcode/universal/start?path=%2Fetc%2Fpasswd&session=s", 404},
      {"/video/:/transcode/universal/start?path=http%3A%2F%2F192.0.2.1%2Flibrary%2Fmetadata%2F101&session=s", 404},
      {"/video/:/transcode/universal/start?path=%2Flibrary%2Fmetadata%2F101", 400},                    // no session
      {"/video/:/transcode/universal/start?path=%2Flibrary%2Fmetadata%2F101&session=a%2Fb", 400},      // bad session
      {"/video/:/transcode/universal/start?path=%2Flibrary%2Fmetadata%2F101&session=s&offset=-4", 400},
      {"/video/:/transcode/universal/start?path=%2Flibrary%2Fmetadata%2F101&session=s&videoResolution=1x1", 400},
      {"/video/:/transcode/universal/start?path=%2Flibrary%2Fmetadata%2F101&session=s&protocol=hls", 400},
      {"/photo/:/transcode?url=http%3A%2F%2F192.0.2.1%2Flibrary%2Fmetadata%2F401%2Fthumb&width=10&height=10", 400},
      {"/photo/:/transcode?url=%2Flibrary%2Fparts%2F101%2F1%2Ffile.mp4&width=10&height=10", 404},  // not a picture
      {"/photo/:/transcode?url=%2Flibrary%2Fmetadata%2F401%2Fthumb&width=10&height=10&format=gif", 400},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the target in the
  // message tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(SampleGet(server_->port(), c.target).status, c.status) << c.target;
}

// Sizes are checked in the returned JPEG itself. A picture of shape 3:4 in a 300x300 box is bound
// by its height, so its width is 300 * 3 / 4 = 225; the 260-pixel icon stays at 260 in a box of
// 1000.
TEST_F(SampleTranscodeTest, PhotoTranscodeFitsThePictureIntoTheBox) {
  // The form the DLNA server writes: the picture's URL on the local server, format and chroma subsampling.
  const SampleHttpReply jpeg = SampleGet(
      server_->port(),
      "/photo/:/transcode?chromaSubsampling=4%3A2%3A0&format=jpeg&height=240&url=http%3A%2F%2F127.0.0.1%3A32400%2F"
      "library%2Fmetadata%2F401%2Fthumb%2F1700000000%3FX-Tarn-Token%3Dx&width=320");
  ASSERT_EQ(jpeg.status, 200);
  EXPECT_EQ(jpeg.header("content-type"), "image/jpeg");
  EXPECT_EQ(JpegSize(jpeg.body), std::make_pair(320, 240));

  // A portrait picture keeps its shape; a box larger than the picture does not enlarge it.
  EXPECT_EQ(JpegSize(SampleGet(server_->port(),
                               "/photo/:/transcode?url=%2Flibrary%2Fparts%2F403%2F1%2Ffile.jpg&width=300&height=300")
                         .body),
            std::make_pair(225, 300));
  EXPECT_EQ(JpegSize(SampleGet(server_->port(),
                               "/photo/:/transcode?url=%2F%3A%2Fresources%2Fdlna-icon-260.jpg&width=1000&height=1000")
                         .body),
            std::make_pair(260, 260));

  const SampleHttpReply png = SampleGet(
      server_->port(), "/photo/:/transcode?format=png&height=48&url=%2F%3A%2Fresources%2Fdlna-icon-260.png&width=48");
  ASSERT_EQ(png.status, 200);
  EXPECT_EQ(png.header("content-type"), "image/png");
  // The first byte of a PNG signature is 0x89, so the letters stand at positions 1 to 3.
  EXPECT_EQ(png.body.substr(1, 3), "PNG");
}

// Looks only at the argument list that VideoConversionArguments builds; ffmpeg is not run and the
// input path need not exist.
TEST(TranscodeCommandsTest, InputIsTheLibraryFileAndCopiesOnlyWhatTheClientTakes) {
  MediaFile h264;
  h264.recipe = MediaRecipe::kH264Mp4;
  h264.width = 1280;
  h264.height = 720;
  VideoConversion conversion;
  conversion.input = "/media/Movies/a.mp4";
  // Held by pointer, so h264 has to outlive the calls that read it through conversion.
  conversion.file = &h264;
  const auto copied = VideoConversionArguments(conversion);
  const auto has = [](const std::vector<std::string>& arguments, const std::string& a, const std::string& b) {
    // Compares neighbours, so a value counts only directly after its option. Writing i + 1 <
    // size() instead of i < size() - 1 avoids the unsigned wrap on an empty list.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
      if (arguments[i] == a && arguments[i + 1] == b) return true;
    }
    return false;
  };
  EXPECT_TRUE(has(copied, "-i", "/media/Movies/a.mp4"));
  EXPECT_TRUE(has(copied, "-c:v", "copy"));
  EXPECT_TRUE(has(copied, "-c:a", "copy"));
  // pipe:1 is ffmpeg's name for standard output, and the output comes last on its command line.
  EXPECT_EQ(copied.back(), "pipe:1");

  // The file is 1280x720, so a 640x360 limit rules out copying the video, which was allowed
  // without limits above.
  conversion.maxWidth = 640;
  conversion.maxHeight = 360;
  conversion.offsetSeconds = 12;
  const auto scaled = VideoConversionArguments(conversion);
  EXPECT_TRUE(has(scaled, "-c:v", "libx264"));
  EXPECT_TRUE(has(scaled, "-ss", "12"));

  // The same conversion is changed further, so maxHeight and the offset keep their values. With
  // both direct flags off the audio must be encoded too, which a size limit alone does not ask
  // for.
  conversion.maxWidth = 0;
  conversion.directStream = false;
  conversion.directStreamAudio = false;
  const auto encoded = VideoConversionArguments(conversion);
  EXPECT_TRUE(has(encoded, "-c:v", "libx264"));
  EXPECT_TRUE(has(encoded, "-c:a", "aac"));
}

}  // namespace

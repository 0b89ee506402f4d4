/*
 * Compares the URLs built for transcoding, item identity and photo scaling with their exact
 * expected text. Items are made from short XML snippets, with a container key and, where a server
 * is needed, a client; the tests then ask them for a URL. The expected strings fix three things at
 * once: which parameters are left out, their alphabetical order, and the percent encoding, which
 * also covers dots. The test settings are installed before each test body runs.
 */
#include "server_client/TranscodeUrls.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "foundation/media/MediaSettings.h"
#include "foundation/media/Resolution.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "support/MainServerTestSettings.h"
#include "support/TempEnvironment.h"
#include "support/TestObjects.h"

namespace {

constexpr const char* kVideoStart = "/video/:/transcode/universal/start";
constexpr const char* kMusicStart = "/music/:/transcode/universal/start";

class TranscodeUrlsTest : public ::testing::Test {
 protected:
  // Runs after environment_ has been constructed, so the temporary environment is in place when
  // the settings are installed.
  void SetUp() override { MainServerTestSettings::Install(); }

  // Only the url and token differ between callers. They pass the url with a trailing slash, and
  // the expected results have a single slash where the path begins.
  std::shared_ptr<TarnClient> client(const std::string& url, const std::string& token) const {
    return TarnClient::Create(ServerConnection{"remote-machine", url, token, "Remote", false, false, false}, nullptr,
                              60);
  }

  TempEnvironment environment_;
};

TEST_F(TranscodeUrlsTest, VideoQueryWithDefaultSettings) {
  const auto item = MakeTestItem(ItemType::Movie, R"(<Video key="/library/metadata/5.1"/>)",
                                 "http://10.0.0.2:32400/library/sections/1/all");
  EXPECT_EQ(item->videoTranscodeUrl("abc", MediaSettings(), 0, false),
            std::string(kVideoStart) +
                "?audioBoost=100&directPlay=0&directStream=1&directStreamAudio=1"
                "&path=http%3A%2F%2F10%2E0%2E0%2E2%3A32400%2Flibrary%2Fmetadata%2F5%2E1&session=abc&subtitleSize=100");
}

TEST_F(TranscodeUrlsTest, VideoParametersAppearOnlyWhenSet) {
  struct Case {
    const char* name;
    // Applied to fresh default settings, so a case lists only what differs from the defaults.
    std::function<void(MediaSettings&)> change;
    int32_t offset;
    std::string session;
    std::string query;
  };
  const Case cases[] = {
      {"everything set",
       [](MediaSettings& s) {
         s.videoQuality = 60;
         s.videoResolution = {1280, 720};
         s.audioChannelCount = 6;
         s.videoBitrate = 4000;
         s.subtitleSize = 150;
         s.audioBoost = 200;
         s.directStream = false;
         s.directStreamAudio = false;
       },
       30, "s",
       "?audioBoost=200&audioChannelCount=6&directPlay=0&directStream=0&directStreamAudio=0&offset=30&path=%2Fk"
       "&session=s&subtitleSize=150&videoBitrate=4000&videoQuality=60&videoResolution=1280x720"},
      {"half a resolution, unlimited bitrate, quality 0",
       [](MediaSettings& s) {
         // A resolution counts only with both sides set, so 1920x0 is left out as a whole.
         s.videoResolution = {1920, 0};
         s.videoBitrate = MediaSettings::kUnlimitedBitrate;
         // Quality 0 is a real value and is written; only the untouched default leaves the
         // parameter out. The sizes in the next case behave differently, as 0 drops them.
         s.videoQuality = 0;
       },
       0, "s",
       "?audioBoost=100&directPlay=0&directStream=1&directStreamAudio=1&path=%2Fk&session=s&subtitleSize=100"
       "&videoQuality=0"},
      {"zero sizes, negative offset, no session",
       [](MediaSettings& s) {
         // Zero for these two, a channel count of -1, an offset of -5 and an empty session drop
         // their parameters. The direct play and direct stream flags are written even so, with 0
         // or 1.
         s.subtitleSize = 0;
         s.audioBoost = 0;
         s.audioChannelCount = -1;
       },
       -5, "", "?directPlay=0&directStream=1&directStreamAudio=1&path=%2Fk"},
      {"session is encoded", [](MediaSettings&) {}, 0, "a b/c&d",
       "?audioBoost=100&directPlay=0&directStream=1&directStreamAudio=1&path=%2Fk&session=a%20b%2Fc%26d"
       "&subtitleSize=100"},
  };
  // With an empty container key and no client the key reaches path unchanged, as %2Fk, which keeps
  // the expected strings short.
  const auto item = MakeTestItem(ItemType::Episode, R"(<Video key="/k"/>)", "");
  for (const Case& c : cases) {
    // Created anew for each case, so that a change made by one does not leak into the next.
    MediaSettings settings;
    c.change(settings);
    EXPECT_EQ(item->videoTranscodeUrl(c.session, settings, c.offset, false), kVideoStart + c.query) << c.name;
  }
}

TEST_F(TranscodeUrlsTest, MusicQuery) {
  const auto item = MakeTestItem(ItemType::Track, R"(<Track key="/k"/>)", "");
  MediaSettings settings;
  // Audio boost, subtitle size and directStream are missing although the defaults put them into a
  // video query.
  EXPECT_EQ(item->musicTranscodeUrl("s", settings, 0, false),
            std::string(kMusicStart) + "?directPlay=0&directStreamAudio=1&path=%2Fk&session=s");
  settings.musicBitrate = 320;
  settings.directStreamAudio = false;
  // Video-only fields do not reach a music query.
  settings.videoBitrate = 4000;
  settings.audioChannelCount = 2;
  // Uses the same settings object as the first call, now changed. Only musicBitrate,
  // directStreamAudio and the offset alter the result.
  EXPECT_EQ(item->musicTranscodeUrl("s", settings, 10, false),
            std::string(kMusicStart) + "?directPlay=0&directStreamAudio=0&musicBitrate=320&offset=10&path=%2Fk&session=s");
}

TEST_F(TranscodeUrlsTest, ItemsWithoutKeyHaveNoTranscodeUrl) {
  // A missing key and an empty one are treated alike, and the path attribute does not stand in for
  // the key. The result is an empty string, not a URL without its path.
  for (const char* xml : {R"(<Video title="T"/>)", R"(<Video key="" path="/p"/>)"}) {
    const auto item = MakeTestItem(ItemType::Movie, xml);
    EXPECT_EQ(item->videoTranscodeUrl("s", MediaSettings(), 0, true), "") << xml;
    EXPECT_EQ(item->musicTranscodeUrl("s", MediaSettings(), 0, false), "") << xml;
  }
}

TEST_F(TranscodeUrlsTest, AbsolutePathUsesTheItemsServerWithoutToken) {
  const auto item = MakeTestItem(ItemType::Movie, R"(<Video key="/library/metadata/5"/>)", "/library/sections/1/all",
                                 client("http://10.0.0.2:32400/", "secret"));
  // The server comes from the client because the container key is only a path. The client's token
  // "secret" must not appear in the path parameter.
  EXPECT_EQ(item->videoTranscodeUrl("s", MediaSettings(), 0, true),
            std::string(kVideoStart) +
                "?audioBoost=100&directPlay=0&directStream=1&directStreamAudio=1"
                "&path=http%3A%2F%2F10%2E0%2E0%2E2%3A32400%2Flibrary%2Fmetadata%2F5&session=s&subtitleSize=100");
}

TEST_F(TranscodeUrlsTest, AbsoluteUrlResolvesAgainstTheServerTheItemNames) {
  struct Case {
    const char* name;
    const char* xml;
    bool withToken;
    bool withClient;
    std::string expected;
  };
  // An item can name another server, but only with host, port and machineIdentifier together; the
  // entry without a port falls back to the item's own server and token. A named server gets its
  // own token or none, never the one of the item's client, so "secret" does not reach 192.168.1.9.
  // Without a server of either kind the path comes back as it was.
  const Case cases[] = {
      {"own server with token", R"(<Video/>)", true, true, "http://10.0.0.2:32400/library/parts/1?X-Tarn-Token=secret"},
      {"own server without token", R"(<Video/>)", false, true, "http://10.0.0.2:32400/library/parts/1"},
      {"named server with its token",
       R"(<Directory host="192.168.1.9" port="32401" machineIdentifier="other" accessToken="theirs"/>)", true, true,
       "http://192.168.1.9:32401/library/parts/1?X-Tarn-Token=theirs"},
      {"named server without token", R"(<Directory host="192.168.1.9" port="32401" machineIdentifier="other"/>)", true,
       true, "http://192.168.1.9:32401/library/parts/1"},
      {"incomplete server entry", R"(<Directory host="192.168.1.9" machineIdentifier="other" accessToken="theirs"/>)",
       true, true, "http://10.0.0.2:32400/library/parts/1?X-Tarn-Token=secret"},
      {"named server, no client of its own", R"(<Directory host="h" port="1" machineIdentifier="other"/>)", false,
       false, "http://h:1/library/parts/1"},
      {"no server at all", R"(<Video/>)", true, false, "/library/parts/1"},
  };
  for (const Case& c : cases) {
    const auto item = MakeTestItem(ItemType::Directory, c.xml, "/library/sections/1/all",
                                   c.withClient ? client("http://10.0.0.2:32400/", "secret") : nullptr);
    EXPECT_EQ(item->absoluteUrl("/library/parts/1", c.withToken), c.expected) << c.name;
    // Written over a longer text the string held before.
    std::string url = "http://stale.example:1/a/much/longer/address/than/any/of/these/cases?X-Tarn-Token=old";
    // This variant has to replace the whole string. If it only wrote over the beginning, the tail
    // of the longer old address would remain.
    item->absoluteUrlInto("/library/parts/1", c.withToken, url);
    EXPECT_EQ(url, c.expected) << c.name;
  }
  // Paths the container key changes before the server resolves them.
  const struct {
    const char* containerKey;
    const char* path;
    std::string expected;
  } joins[] = {
      {"/library/sections/1", "parts/1", "http://10.0.0.2:32400/library/sections/1/parts/1?X-Tarn-Token=secret"},
      {"http://10.0.0.3:1/library/sections/1", "/library/parts/1", "http://10.0.0.3:1/library/parts/1"},
      {"", "/library/parts/1", "http://10.0.0.2:32400/library/parts/1?X-Tarn-Token=secret"},
  };
  for (const auto& join : joins) {
    const auto item =
        MakeTestItem(ItemType::Movie, R"(<Video/>)", join.containerKey, client("http://10.0.0.2:32400/", "secret"));
    EXPECT_EQ(item->absoluteUrl(join.path, true), join.expected) << join.containerKey << " + " << join.path;
    // The two variants are compared with each other here; the literal check above covers only the
    // form with a token.
    for (const bool withToken : {true, false}) {
      std::string url = "stale";
      item->absoluteUrlInto(join.path, withToken, url);
      EXPECT_EQ(url, item->absoluteUrl(join.path, withToken)) << join.containerKey << " + " << join.path;
    }
  }
}

TEST_F(TranscodeUrlsTest, IdentityQueryNamesVideoItems) {
  const char* full = R"(<Video guid="g://1" ratingKey="5" url="http://x/y" key="/library/metadata/5" duration="60000"
                             title="not included"/>)";
  // The attributes that identify the item are written along with the container key; title is not
  // among them. The result starts with "?", a form TimelineClient accepts as its query.
  EXPECT_EQ(MakeTestItem(ItemType::Movie, full, "/library/sections/1/all")->identityQuery(),
            "?containerKey=%2Flibrary%2Fsections%2F1%2Fall&duration=60000&guid=g%3A%2F%2F1"
            "&key=%2Flibrary%2Fmetadata%2F5&ratingKey=5&url=http%3A%2F%2Fx%2Fy");
  // An empty guid is dropped just like the url that is not there at all.
  const char* partial = R"(<Video guid="" ratingKey="5" key="/k" duration="60000"/>)";
  for (const ItemType itemType : {ItemType::Movie, ItemType::Episode, ItemType::Clip, ItemType::Video}) {
    EXPECT_EQ(MakeTestItem(itemType, partial, "/c")->identityQuery(),
              "?containerKey=%2Fc&duration=60000&key=%2Fk&ratingKey=5")
        << static_cast<int>(itemType);
  }
  // These items have the full set of attributes, so the empty result comes from their type and not
  // from missing data.
  for (const ItemType itemType : {ItemType::Track, ItemType::Photo, ItemType::Directory}) {
    EXPECT_EQ(MakeTestItem(itemType, full)->identityQuery(), "") << static_cast<int>(itemType);
  }
}

TEST_F(TranscodeUrlsTest, StopAndPingUseTheVideoPath) {
  EXPECT_EQ(TranscodeStopUrl("abc 1"), "/video/:/transcode/universal/stop?session=abc%201");
  EXPECT_EQ(TranscodePingUrl("abc"), "/video/:/transcode/universal/ping?session=abc");
  // An empty session drops the whole query, including the "?".
  EXPECT_EQ(TranscodeStopUrl(""), "/video/:/transcode/universal/stop");
}

TEST_F(TranscodeUrlsTest, PhotoQuery) {
  struct Case {
    Resolution size;
    const char* format;
    int32_t chroma;
    std::string query;
  };
  // The spellings JPEG, jpeg and jpg all become jpg; other formats pass through encoded, and an
  // empty one is left out. The 4:4:4 constant and the unknown value 99 write no chroma parameter.
  // Width and height are written even when zero or negative. The smallest 32-bit value is spelled
  // as a subtraction because 2147483648 itself does not fit an int.
  const Case cases[] = {
      {{320, 240}, "JPEG", kChromaSubsampling411,
       "?chromaSubsampling=4%3A1%3A1&format=jpg&height=240&url=http%3A%2F%2Fh%2Fa%2Ejpg%3Fx%3D1&width=320"},
      {{320, 240}, "png", kChromaSubsampling420,
       "?chromaSubsampling=4%3A2%3A0&format=png&height=240&url=http%3A%2F%2Fh%2Fa%2Ejpg%3Fx%3D1&width=320"},
      {{1920, 1080}, "jpg", kChromaSubsampling422,
       "?chromaSubsampling=4%3A2%3A2&format=jpg&height=1080&url=http%3A%2F%2Fh%2Fa%2Ejpg%3Fx%3D1&width=1920"},
      {{0, 0}, "jpeg", kChromaSubsampling444, "?format=jpg&height=0&url=http%3A%2F%2Fh%2Fa%2Ejpg%3Fx%3D1&width=0"},
      {{0, 0}, "", kChromaSubsampling444, "?height=0&url=http%3A%2F%2Fh%2Fa%2Ejpg%3Fx%3D1&width=0"},
      {{-1, -2147483647 - 1}, "a.b", 99,
       "?format=a%2Eb&height=-2147483648&url=http%3A%2F%2Fh%2Fa%2Ejpg%3Fx%3D1&width=-1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PhotoTranscodeUrl(c.size, c.format, "http://h/a.jpg?x=1", c.chroma), "/photo/:/transcode" + c.query)
        << c.format << " " << c.chroma;
    // Takes a url that is already encoded and must not encode it again, which would turn %3A into
    // %253A.
    EXPECT_EQ(PhotoTranscodeUrlEncoded(c.size, c.format, "http%3A%2F%2Fh%2Fa%2Ejpg%3Fx%3D1", c.chroma),
              "/photo/:/transcode" + c.query)
        << c.format << " " << c.chroma;
    // Gives the text on both sides of the encoded url, so that one pair can serve many pictures of
    // the same size and format. In the first case beforeUrl ends with "&url=" and afterUrl is
    // "&width=320".
    const PhotoTranscodeUrlParts parts = PhotoTranscodeUrlAround(c.size, c.format, c.chroma);
    EXPECT_EQ(parts.beforeUrl + "http%3A%2F%2Fh%2Fa%2Ejpg%3Fx%3D1" + parts.afterUrl, "/photo/:/transcode" + c.query)
        << c.format << " " << c.chroma;
  }
}

}  // namespace

/*
 * Checks how a decision about one media part becomes the resource description a renderer is given:
 * protocolInfo text, MIME type and leaf name. A ResourceScenario holds a parsed movie with a
 * direct-play decision, and convert() turns that into a conversion. For a conversion,
 * MediaInformationForPart first describes the output, and MakeVideoResource then works from that
 * instead of the source. Further tests cover the seek mode of a decision, the reuse of converted
 * part objects, photo size limits and the protocolInfo text.
 */
#include "dlna_server/ResourceElements.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/DlnaMediaProfile.h"
#include "client_profiles/DlnaProtocolInfo.h"
#include "client_profiles/LimitationScope.h"
#include "client_profiles/ProfileLimitation.h"
#include "client_profiles/TranscodeAudioVideoProfile.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/media/Resolution.h"
#include "media_decisions/AudioVideoProfile.h"
#include "media_decisions/BitrateRules.h"
#include "media_decisions/MediaPartDecisionInfo.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnObject.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "support/LogCapture.h"
#include "support/TestObjects.h"

namespace {

// 1:23:45 of MP4 with H.264 and AAC, 65536 bytes, 8000 kbit/s.
const char* const kResourceMovie = R"(<Video type="movie" key="/library/metadata/42" title="Film">
  <Media container="mp4" videoCodec="h264" audioCodec="aac" width="1920" height="1080" bitrate="8000">
    <Part key="/library/parts/1/file.mp4" container="mp4" size="65536" duration="5025000">
      <Stream streamType="1" codec="h264" profile="high" level="41" width="1920" height="1080" selected="1"/>
      <Stream streamType="2" codec="aac" channels="2" samplingRate="48000" selected="1"/>
    </Part>
  </Media>
</Video>)";

// Has no semicolon at its end because it closes the protocolInfo text; it is appended to
// expectations that stop at a semicolon.
const char* const kDefaultFlags = "DLNA.ORG_FLAGS=01500000000000000000000000000000";

// A part decision over the movie's part: played directly (kind 0) or
// converted by `target` into `container` (kind 1).
struct ResourceScenario {
  // The in-class initialisers run before the constructor body, which reads the media and part out
  // of this item. The item belongs to one scenario, so a case may edit its part and streams
  // without touching the next case.
  std::shared_ptr<TarnItem> item = MakeTestItem(ItemType::Movie, kResourceMovie);
  std::shared_ptr<ClientProfile> profile = std::make_shared<ClientProfile>();
  std::shared_ptr<MediaPartDecisionInfo> decision;
  MediaInformation information;

  // Leaves the decision as direct play. The decision and information are made from the same media
  // and part, so both start out describing the source file.
  ResourceScenario() {
    const auto& media = item->media().at(0);
    const auto& part = media->parts().at(0);
    decision = std::make_shared<MediaPartDecisionInfo>(media, part, "http");
    information = MediaInformation(media, part);
    information.item = item;
  }

  // Replaces the video decision and leaves any audio decision as it was, so a test that wants
  // converted audio sets it separately. It can be called again on the same scenario to switch to
  // another container or other flags.
  void convert(const std::string& protocol, const std::string& container, uint32_t transcodeFlags) {
    decision->kind = 1;
    decision->protocol = protocol;
    auto target = std::make_shared<TranscodeAudioVideoProfile>(TranscodeContext::kAll, protocol, "t");
    // The flags sit on the transcode target, not on the decision itself; seek mode and the MPEG-TS
    // packet form are both taken from here.
    target->transcodeFlags = transcodeFlags;
    auto video = std::make_shared<MediaStreamDecisionInfo>(information.videoStream);
    video->decision = MediaStreamDecisionInfo::kTranscode;
    video->target = AudioVideoProfile::MakeVideo(protocol, container, "h264");
    video->transcodeTarget = target;
    // Differs from the 1920x1080 source, so a description that copied the source's size instead of
    // the decision's would fail.
    video->width = 1280;
    video->height = 720;
    decision->videoDecision = video;
  }
};

// One row of the table: setUp changes a fresh scenario before anything is computed from it. A
// protocolInfo ending in a semicolon leaves out the flags, and the test then adds the default
// ones.
struct ResourceCase {
  const char* name;
  std::function<void(ResourceScenario&)> setUp;
  const char* protocolInfo;
  const char* leaf;
};


// Under full random access the seek mode shows in DLNA.ORG_OP, time first and bytes second: direct
// play gives 01, a conversion seeking by time 10, one without seeking 00. Under the limited model
// no OP is written and the flags carry it instead, so their start goes from 015 to 215 for bytes
// and to 615 for time and bytes together.
const ResourceCase kResourceCases[] = {
    {"DirectFullProfile", [](ResourceScenario&) {},
     "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;DLNA.ORG_OP=01;DLNA.ORG_CI=0;", "file.mp4"},
    {"DirectLimitedProfile", [](ResourceScenario& s) { s.profile->randomAccessDataModel = 1; },
     "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;DLNA.ORG_CI=0;"
     "DLNA.ORG_FLAGS=21500000000000000000000000000000",
     "file.mp4"},
    {"HlsConversion", [](ResourceScenario& s) { s.convert("hls", "mpegts", TranscodeFlag::kSeekTime); },
     "http-get:*:application/vnd.apple.mpegurl:DLNA.ORG_PN=HLS;DLNA.ORG_OP=10;DLNA.ORG_CI=1;", "start.m3u8"},
    {"ConversionWithoutSeeking", [](ResourceScenario& s) { s.convert("http", "mpegts", 0); },
     "http-get:*:video/mpeg:DLNA.ORG_PN=AVC_TS_HD_ISO;DLNA.ORG_OP=00;DLNA.ORG_CI=1;", "file.ts"},
    {"LimitedConversionSeekingBoth",
     [](ResourceScenario& s) {
       s.profile->randomAccessDataModel = 1;
       s.convert("http", "mpegts", TranscodeFlag::kSeekMask);
     },
     "http-get:*:video/mpeg:DLNA.ORG_PN=AVC_TS_HD_ISO;DLNA.ORG_CI=1;"
     "DLNA.ORG_FLAGS=61500000000000000000000000000000",
     "file.ts"},
    {"MpegtsWithoutMediaProfile",
     [](ResourceScenario& s) {
       // The edits give an MPEG-TS part whose codec matches no DLNA profile name, so DLNA.ORG_PN
       // is left out and the MIME type is the one used for such streams.
       s.information.part->set("container", "mpegts");
       s.information.videoStream->set("codec", "vp9");
     },
     "http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_OP=01;DLNA.ORG_CI=0;", "file.ts"},
    {"ClientMediaProfileLastNameWins",
     [](ResourceScenario& s) {
       auto record = std::make_shared<DlnaMediaProfile>();
       record->container = "mp4";
       // The asterisk accepts any codec, so only the container decides whether this record
       // applies. Its MIME type and extension then take the place of video/mp4 and mp4.
       record->codec = "*";
       record->audioCodec = "*";
       record->mimeType = "video/x-tv";
       record->extension = "tvm";
       record->pns = {"FIRST_NAME", "LAST_NAME"};
       record->hasPn = true;
       s.profile->videoDlnaMediaProfiles.push_back(record);
     },
     "http-get:*:video/x-tv:DLNA.ORG_PN=LAST_NAME;DLNA.ORG_OP=01;DLNA.ORG_CI=0;", "file.tvm"},
    {"ClientMediaProfileWithEmptyName",
     [](ResourceScenario& s) {
       auto record = std::make_shared<DlnaMediaProfile>();
       record->container = "*";
       record->codec = "*";
       record->audioCodec = "*";
       // The record claims a profile name but lists none. That suppresses DLNA.ORG_PN altogether
       // instead of falling back to AVC_MP4_HP_HD_AAC, while the unset MIME type and extension
       // leave the defaults in force.
       record->hasPn = true;
       s.profile->videoDlnaMediaProfiles.push_back(record);
     },
     "http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0;", "file.mp4"},
};

TEST(ResourceElementsTest, VideoResourceForms) {
  for (const ResourceCase& testCase : kResourceCases) {
    SCOPED_TRACE(testCase.name);
    ResourceScenario scenario;
    testCase.setUp(scenario);
    const bool converted = scenario.decision->kind == 1;
    MediaInformation delivered = scenario.information;
    // A conversion has to be described by its output: the HLS case expects start.m3u8, which the
    // source's mp4 container would not give.
    if (converted) delivered = MediaInformationForPart(MediaSettings(), *scenario.decision);
    const ResourceForm form = MakeVideoResource(*scenario.profile, *scenario.decision, delivered,
                                                PartExtension(*delivered.part), converted);
    const std::string expected = testCase.protocolInfo;
    // Cases that do not name the flags carry the default ones.
    const std::string full = expected.back() == ';' ? expected + std::string(kDefaultFlags) : expected;
    EXPECT_EQ(form.protocolInfo.ToString(), full);
    EXPECT_TRUE(form.protocolInfo.IsValid());
    EXPECT_EQ(form.leaf, testCase.leaf);
    EXPECT_EQ(form.mime, form.protocolInfo.GetContentType());
  }
}

TEST(ResourceElementsTest, UnknownExtensionFallsBackToBinWithAWarning) {
  // Has to exist before the calls below so that it sees their warnings. The count of one at the
  // end covers PartExtension as well as MakeVideoResource.
  const LogCapture log;
  ResourceScenario scenario;
  // Takes away both places an extension could come from, the part's container and the suffix of
  // its key. The Media element still says mp4, and the expected file.bin shows that it is not
  // consulted.
  scenario.information.part->remove("container");
  scenario.information.part->set("key", "/library/parts/1/stream");
  scenario.information.videoStream->set("codec", "vp9");
  EXPECT_EQ(PartExtension(*scenario.information.part), "");
  const ResourceForm form = MakeVideoResource(*scenario.profile, *scenario.decision, scenario.information, "", false);
  EXPECT_EQ(form.leaf, "file.bin");
  EXPECT_EQ(form.mime, "application/octet-stream");
  EXPECT_EQ(log.count("Unable to determine file extension for container="), 1U);
}

// The modes are bits: 4 is seeking by bytes, 8 by time, and 12 is both. Direct play seeks by
// bytes.
TEST(ResourceElementsTest, SeekModes) {
  ResourceScenario scenario;
  EXPECT_EQ(SeekModeForDecision(*scenario.decision), 4);
  scenario.decision->kind = 1;
  EXPECT_EQ(SeekModeForDecision(*scenario.decision), 8) << "a conversion without a target seeks by time";
  // The M2TS flag shares the field with the seek flags and must be masked out, leaving just 4.
  scenario.convert("http", "mpegts", TranscodeFlag::kSeekBytes | TranscodeFlag::kMpegtsM2tsMode);
  EXPECT_EQ(SeekModeForDecision(*scenario.decision), 4);
  scenario.convert("http", "mpegts", TranscodeFlag::kSeekMask);
  EXPECT_EQ(SeekModeForDecision(*scenario.decision), 12);
}

TEST(ResourceElementsTest, ConvertedVideoPartDescribesTheOutput) {
  MediaSettings settings;
  settings.videoQuality = 74;
  ResourceScenario scenario;
  scenario.convert("http", "mpegts", TranscodeFlag::kMpegtsM2tsMode);
  // Six channels of ac3 against the source's two of aac, so values copied from the source stream
  // would be noticed.
  auto audio = std::make_shared<MediaStreamDecisionInfo>(scenario.information.audioStream);
  audio->decision = MediaStreamDecisionInfo::kTranscode;
  audio->target = AudioVideoProfile::MakeAudio("http", "mpegts", "ac3");
  audio->channels = 6;
  audio->samplingRate = 48000;
  scenario.decision->audioDecision = audio;

  const auto m2ts = MediaInformationForPart(settings, *scenario.decision);
  EXPECT_EQ(m2ts.part->getOrDefault("container", ""), "mpegts");
  // An M2TS packet is the usual 188 bytes with a 4-byte time stamp in front, hence 192 here and a
  // timeStamp of 1; the plain form further down gives 188 and 0.
  EXPECT_EQ(m2ts.part->getOrDefault("packetLength", ""), "192");
  EXPECT_EQ(m2ts.part->getOrDefault("timeStamp", ""), "1");
  ASSERT_TRUE(m2ts.videoStream && m2ts.audioStream);
  EXPECT_EQ(m2ts.videoStream->getOrDefault("codec", ""), "h264");
  EXPECT_EQ(m2ts.videoStream->getOrDefault("width", ""), "1280");
  EXPECT_EQ(m2ts.audioStream->getOrDefault("codec", ""), "ac3");
  EXPECT_EQ(m2ts.audioStream->getOrDefault("channels", ""), "6");
  EXPECT_FALSE(m2ts.videoStream->getOrDefault("bitrate", "").empty());
  // Every attribute, in name order, and the kind and size the streams keep
  // parsed read from them.
  const auto listed = [](const TarnObject& object) {
    std::string text;
    for (const auto& [name, value] : object.properties()) text.append(name).append("=").append(value).append(";");
    return text;
  };
  const MediaStreamDecisionInfo& video = *scenario.decision->videoDecision;
  const Resolution size(video.width, video.height);
  EXPECT_EQ(listed(*m2ts.part), "container=mpegts;packetLength=192;timeStamp=1;");
  EXPECT_EQ(listed(*m2ts.videoStream),
            "bitrate=" + std::to_string(VideoBitrateForQuality(size, 74)) + ";codec=h264;height=" +
                std::to_string(video.height) + ";streamType=1;width=" + std::to_string(video.width) + ";");
  // The sampling rate of 48000 goes into the bitrate but is not written as an attribute of its
  // own.
  EXPECT_EQ(listed(*m2ts.audioStream), "bitrate=" + std::to_string(AudioBitrateForQuality("ac3", 6, 48000, 74)) +
                                           ";channels=6;codec=ac3;streamType=2;");
  EXPECT_EQ(m2ts.videoStream->streamTypeOr(0), kVideoStream);
  EXPECT_EQ(m2ts.videoStream->getResolution(), size);
  EXPECT_EQ(m2ts.audioStream->streamTypeOr(0), kAudioStream);
  EXPECT_EQ(m2ts.audioStream->getResolution(), Resolution());
  // A stream kept alone keeps what it was made with.
  const std::shared_ptr<TarnStream> kept = MediaInformationForPart(settings, *scenario.decision).audioStream;
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->getOrDefault("codec", ""), "ac3");

  scenario.convert("http", "mpegts", 0);
  const auto plainTs = MediaInformationForPart(settings, *scenario.decision);
  EXPECT_EQ(plainTs.part->getOrDefault("packetLength", ""), "188");
  EXPECT_EQ(plainTs.part->getOrDefault("timeStamp", ""), "0");

  // Written in capitals to show that the container is compared without regard to case. The lookups
  // below default to an empty string, so the expected 0 proves that has64bitOffsets is really
  // written.
  scenario.convert("http", "MP4", 0);
  const auto mp4 = MediaInformationForPart(settings, *scenario.decision);
  EXPECT_EQ(mp4.part->getOrDefault("optimizedForStreaming", ""), "1");
  EXPECT_EQ(mp4.part->getOrDefault("has64bitOffsets", ""), "0");
}

// One converter refills the same part and streams for every conversion:
// each refill reads as a part made afresh (attributes, the values streams
// keep parsed, no stream where the decision has none), and a result still
// held elsewhere keeps what it was made with.
TEST(ResourceElementsTest, RefilledConvertedPartsReadAsNewOnes) {
  MediaSettings settings;
  settings.videoQuality = 60;
  const auto listed = [](const TarnObject* object) {
    // Keeps a missing stream apart from one that exists but has no attributes.
    std::string text = object ? "" : "none";
    if (object) {
      for (const auto& [name, value] : object->properties()) text.append(name).append("=").append(value).append(";");
    }
    return text;
  };
  const auto described = [&](const MediaInformation& information) {
    std::string text = listed(information.part.get()) + " | " + listed(information.videoStream.get()) + " | " +
                       listed(information.audioStream.get());
    // Type and size are read through their accessors as well, because a refill could update the
    // attributes and still leave the parsed values of the previous conversion behind.
    for (const TarnStream* stream : {information.videoStream.get(), information.audioStream.get()}) {
      if (stream) {
        const Resolution size = stream->getResolution();
        text += " | " + std::to_string(stream->streamTypeOr(0)) + " " + std::to_string(size.width) + "x" +
                std::to_string(size.height);
      }
    }
    return text;
  };
  const auto withAudio = [](ResourceScenario& scenario, const char* codec, int32_t channels) {
    auto audio = std::make_shared<MediaStreamDecisionInfo>(scenario.information.audioStream);
    audio->decision = MediaStreamDecisionInfo::kTranscode;
    audio->target = AudioVideoProfile::MakeAudio("http", "mpegts", codec);
    audio->channels = channels;
    audio->samplingRate = 48000;
    scenario.decision->audioDecision = audio;
  };
  struct Step {
    const char* name;
    std::function<void(ResourceScenario&)> setUp;
  };
  // The order makes each refill drop or regain something: the second step loses the audio and the
  // M2TS attributes, the third loses the video and brings audio back, and the fourth needs both
  // streams again with a longer codec name.
  const Step steps[] = {
      {"m2ts with six channels of ac3",
       [&](ResourceScenario& scenario) {
         scenario.convert("http", "mpegts", TranscodeFlag::kMpegtsM2tsMode);
         withAudio(scenario, "ac3", 6);
       }},
      {"mp4 without audio", [](ResourceScenario& scenario) { scenario.convert("http", "mp4", 0); }},
      {"audio alone in mkv",
       [&](ResourceScenario& scenario) {
         withAudio(scenario, "aac", 2);
         // withAudio only sets the audio decision, so the conversion kind is set here, and the
         // next line swaps its mpegts target for mkv.
         scenario.decision->kind = 1;
         scenario.decision->audioDecision->target = AudioVideoProfile::MakeAudio("http", "mkv", "aac");
       }},
      {"plain mpegts with a long codec name",
       [&](ResourceScenario& scenario) {
         scenario.convert("http", "mpegts", 0);
         withAudio(scenario, "a codec name longer than any before", 8);
       }},
  };
  // Starts empty and outlives both rounds, so the second round begins with objects last filled by
  // the fourth step of the first.
  std::shared_ptr<ConvertedPartObjects> objects;
  // In the first round each result is gone before the next refill, which leaves the objects free
  // for reuse. In the second the results are held, so a refill must not write into them.
  for (const bool holdEach : {false, true}) {
    std::vector<std::pair<MediaInformation, std::string>> held;
    for (const Step& step : steps) {
      SCOPED_TRACE(::testing::Message() << step.name << (holdEach ? ", earlier results held" : ""));
      ResourceScenario scenario;
      step.setUp(scenario);
      const std::string expected = described(MediaInformationForPart(settings, *scenario.decision));
      MediaInformation refilled = MediaInformationForPartInto(objects, settings, *scenario.decision);
      EXPECT_EQ(described(refilled), expected);
      if (holdEach) held.emplace_back(std::move(refilled), expected);
    }
    // Read again after all steps have run; a result overwritten by a later refill would now differ
    // from its recorded text.
    for (const auto& [information, expected] : held) EXPECT_EQ(described(information), expected);
  }
}

TEST(ResourceElementsTest, PhotoSizeLimitReadsTheContainersUpperBounds) {
  ClientProfile profile;
  EXPECT_EQ(PhotoSizeLimit(profile, "jpeg"), Resolution());
  auto jpeg = std::make_shared<ContainerProfile>();
  jpeg->limitations.push_back(MakeUpperBoundLimitation(LimitationScope::kMedia, "width", 1280));
  auto height = std::make_shared<ProfileLimitation>();
  height->scope = LimitationScope::kMedia;
  height->op = LimitationOperator::UpperBound;
  height->property = "height";
  // The text does not parse as a number, so this bound is ignored and the height stays 0 while the
  // width bound still applies.
  height->value = "720px";
  jpeg->limitations.push_back(height);
  profile.photoContainerProfiles["*"] = jpeg;
  EXPECT_EQ(PhotoSizeLimit(profile, "png"), Resolution(1280, 0)) << "falls back to *; a bound that is not a number";
}

}  // namespace

// The protocolInfo text written directly for every resource is the one the
// DLNA parameter record makes of the same settings, for every random-access
// model, seek mode (none, bytes, time, both, an unknown one), conversion
// flag, DLNA profile name (or none) and MIME type.
TEST(ResourceElementsTest, ProtocolInfoTextIsTheParameterRecordsText) {
  // The 7 stands for a model that is neither of the two named ones; with the inner loops this
  // makes 216 combinations.
  for (const int32_t model : {DlnaProtocolInfo::kFullRandomAccess, DlnaProtocolInfo::kLimitedRandomAccess, 7}) {
    for (const std::optional<int32_t> seekMode : {std::optional<int32_t>(), std::optional<int32_t>(0),
                                                  std::optional<int32_t>(4), std::optional<int32_t>(8),
                                                  std::optional<int32_t>(12), std::optional<int32_t>(5)}) {
      for (const bool converted : {false, true}) {
        for (const char* pn : {"", "AVC_MP4_HP_HD_AAC"}) {
          for (const char* mime : {"video/mp4", "application/vnd.apple.mpegurl", ""}) {
            DlnaProtocolInfo record;
            record.protocol = "http-get";
            record.network = "*";
            record.contentFormat = mime;
            record.setParameter("DLNA.ORG_CI", converted ? "1" : "0");
            // Without a seek mode this call is skipped entirely, which is a different case from a
            // seek mode of 0.
            if (seekMode) record.setSeekSupport(model, *seekMode);
            // Also set when the name is empty, so the direct text has to treat an empty name just
            // as the record does.
            record.setParameter("DLNA.ORG_PN", pn);
            EXPECT_EQ(ResourceProtocolInfoText(mime, pn, converted, model, seekMode), record.toString())
                << "model " << model << ", seek " << seekMode.value_or(-1) << ", converted " << converted << ", pn '"
                << pn << "', mime '" << mime << "'";
          }
        }
      }
    }
  }
}

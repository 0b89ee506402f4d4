/*
 * Checks how profile files become ClientProfile objects. Fixture files go through
 * ClientProfileReader::read(), which fills a ClientProfileFile and answers whether the file was
 * good, while ReadSnippet() hands one Client element given as text to readProfile(). Tables of
 * cases cover failures, limitation names and settings; the larger tests compare whole profiles.
 * Two habits of the reader run through them: unknown elements and bad setting values are logged
 * and passed over, whereas a missing required attribute fails its element and the elements around
 * it, up to the profile.
 */
#include "client_profiles/ClientProfileReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client_profiles/AttributeReads.h"
#include "client_profiles/LimitationEvaluation.h"
#include "client_profiles/ValueMatching.h"
#include "foundation/text/StringUtils.h"
#include "foundation/xml/Xml.h"
#include "support/LogCapture.h"
#include "support/TestSettings.h"

namespace {

std::string Fixture(const std::string& name) { return std::string(CLIENT_PROFILE_FIXTURES) + "/" + name; }

class ClientProfileReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { TestSettings::Install(); }

  // The profile of a "Client" element given as text, or null.
  static std::shared_ptr<ClientProfile> ReadSnippet(const std::string& xml) {
    // The document dies on return while callers go on reading the profile, so a profile must hold
    // copies and no references into the XML. The root is dereferenced unchecked: the text has to
    // be well-formed, with Client as its root.
    const XmlDocument document(xml);
    return ClientProfileReader::readProfile(*document.getRootElement());
  }
};

struct FileCase {
  const char* file;
  bool read;
  // Profiles left in the file after reading, also on failure: clients_second_missing_name.xml
  // answers false and yet keeps the first profile.
  size_t profiles;
  // Log lines (level and message) that must appear.
  std::vector<std::string> logged;
};

TEST_F(ClientProfileReaderTest, FilesAndTheirFailureModes) {
  // A failure is logged once at each level it passes. For setting_missing_value.xml, readSetting
  // names the missing attribute, readSettings the Setting element and readProfile the Settings
  // element, and read() then answers false with no profiles. An ERROR line alone does not mean
  // that the file was refused: device_field_both.xml and setting_invalid_values.xml log errors,
  // lose only the faulty part and still give a profile.
  const FileCase cases[] = {
      {"minimal.xml", true, 1, {}},
      {"clients_two.xml", true, 2, {"WARN - read - unrecognized element Other"}},
      {"clients_one.xml", true, 1, {}},
      {"clients_empty.xml", true, 0, {}},
      {"clients_second_missing_name.xml", false, 1, {"ERROR - readProfile - missing name attribute"}},
      {"unknown_root.xml", false, 0, {"ERROR - read - unrecognized element Profile"}},
      {"missing_file.xml", false, 0, {"ERROR - Failed to parse \"" + Fixture("missing_file.xml") + "\": "}},
      {"not_xml.xml", false, 0, {"ERROR - Failed to parse \"" + Fixture("not_xml.xml") + "\": "}},
      {"unknown_child.xml", true, 1, {"WARN - readProfile - unrecognized element Bogus"}},
      {"header_both.xml",
       false,
       0,
       {"ERROR - readIdentification - Header must specify exactly one of substring and regex attributes",
        "ERROR - readProfile - unable to read Identification element"}},
      {"header_neither.xml",
       false,
       0,
       {"ERROR - readIdentification - Header must specify exactly one of substring and regex attributes"}},
      {"header_missing_name.xml", false, 0, {"ERROR - readIdentification - Missing name attribute"}},
      {"header_bad_regex.xml",
       false,
       0,
       {"ERROR - readIdentification - invalid regular expression 'Example(TV' in Header element: ",
        "ERROR - readProfile - unable to read Identification element"}},
      {"device_field_both.xml",
       true,
       1,
       {"ERROR - readIdentificationDeviceDescription - FriendlyName element must specify exactly one of "
        "substring and regex attributes",
        "WARN - readIdentificationDeviceDescription - Unrecognized element Bogus"}},
      {"device_bad_regex.xml",
       false,
       0,
       {"ERROR - readIdentificationDeviceDescription - invalid regular expression '[unclosed' in ModelName",
        "ERROR - readProfile - unable to read Identification element"}},
      {"consider_missing_name.xml", false, 0, {"ERROR - readIdentification - Consider must specify a name attribute"}},
      {"setting_missing_value.xml",
       false,
       0,
       {"ERROR - readSetting - Missing value attribute", "ERROR - readSettings - Unable to read Setting element",
        "ERROR - readProfile - unable to read Settings element"}},
      {"setting_missing_name.xml", false, 0, {"ERROR - readSetting - Missing name attribute"}},
      {"setting_invalid_values.xml",
       true,
       1,
       {"ERROR - Invalid value: name: 'TimelineBufferOffset' value: 12s",
        "WARN - Invalid value for IconResolution: 120xx120",
        "WARN - ApplySetting - Unrecognized value for setting RandomAccessDataModel: Limited",
        "WARN - Invalid value for OnlyStorageFolders: yes",
        "WARN - ApplySetting - Unrecognized setting name NoSuchSetting",
        "WARN - readSettings - Unrecognized element Unexpected"}},
      {"video_missing_audio.xml",
       false,
       0,
       {"ERROR - readAudioVideoProfile - Missing audioCodec attribute",
        "ERROR - readMediaProfiles - Unable to read VideoProfile element",
        "ERROR - readProfile - unable to read DirectPlayProfiles element"}},
      {"video_missing_video.xml", false, 0, {"ERROR - readAudioVideoProfile - Missing videoCodec attribute"}},
      {"music_missing_container.xml",
       false,
       0,
       {"ERROR - readAudioVideoProfile - Missing container attribute",
        "ERROR - readMediaProfiles - Unable to read MusicProfile element"}},
      {"subtitle_missing_codec.xml", false, 0, {"ERROR - readAudioVideoProfile - Missing subtitleCodec attribute"}},
      {"target_bad_context.xml",
       false,
       0,
       {"ERROR - getTranscodeContext - unrecognized context live",
        "ERROR - readProfile - unable to read TranscodeTargets element"}},
      {"target_setting_missing_name.xml",
       false,
       0,
       {"ERROR - readSetting - Missing name attribute",
        "ERROR - readTranscodeProfileSettings - Unable to read Setting element",
        "ERROR - readTranscodeTargets - Unable to read MusicProfile element"}},
      {"target_list_on_upper_bound.xml",
       false,
       0,
       {"ERROR - readLimitation - list attribute is only valid on Match elements"}},
      {"codec_missing_name.xml",
       false,
       0,
       {"ERROR - readCodecProfile - Missing name attribute",
        "ERROR - readCodecProfiles - Unable to read VideoCodec element"}},
      {"codec_bad_limitation.xml",
       false,
       0,
       {"ERROR - readLimitation - limitation must specify exactly one of value, substring and list attributes",
        "ERROR - readCodecProfiles - Unable to read MusicCodec element"}},
      {"container_missing_name.xml",
       false,
       0,
       {"ERROR - readContainerProfile - Missing name attribute",
        "ERROR - readProfile - unable to read ContainerProfiles element"}},
      {"protocol_missing_name.xml", false, 0, {"ERROR - readProtocolProfile - Missing name attribute"}},
      {"target_profile_missing_protocol.xml",
       false,
       0,
       {"ERROR - readTranscodeTargetProfile - Missing protocol attribute"}},
      {"target_profile_bad_codec.xml",
       false,
       0,
       {"ERROR - readCodecProfile - Missing name attribute",
        "ERROR - readTranscodeTargetProfile - Unable to read VideoAudioCodec element"}},
      {"dlna_bad_limitation.xml",
       false,
       0,
       {"ERROR - Invalid attribute value: 'video'", "ERROR - readLimitation - Invalid name attribute",
        "ERROR - readDlnaMediaProfiles - Unable to read PN element"}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.file);
    // A capture per case, so that a line logged for an earlier file cannot satisfy this one.
    const LogCapture log;
    ClientProfileFile file{Fixture(c.file), {}};
    EXPECT_EQ(ClientProfileReader::read(file), c.read);
    EXPECT_EQ(file.profiles.size(), c.profiles);
    const std::string text = log.text();
    // Expected lines are looked up as parts of the whole log. Their order and any further lines
    // are not checked, and entries ending in ": " leave the wording that follows open.
    for (const std::string& line : c.logged) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(ClientProfileReaderTest, MinimalProfileHasEveryDefault) {
  ClientProfileFile file{Fixture("minimal.xml"), {}};
  ASSERT_TRUE(ClientProfileReader::read(file));
  // at() throws on an empty list, which fails the test instead of reading past the end.
  const ClientProfile& p = *file.profiles.at(0);
  EXPECT_EQ(p.name, "Minimal");
  EXPECT_EQ(p.redirect, "");
  EXPECT_EQ(p.protocolInfoSource, "");
  EXPECT_FALSE(p.deviceDescription);
  EXPECT_TRUE(p.headerMechanisms.empty() && p.deviceDescriptionMechanisms.empty() && p.considerNames.empty());
  EXPECT_EQ(p.settingFlags, 0u);
  EXPECT_EQ(p.randomAccessDataModel, 0);
  EXPECT_FALSE(p.iconResolution.isValid());
  // 0 is the untouched value; the test of invalid settings depends on that, as the 5 it expects
  // can then only come from its file.
  EXPECT_EQ(p.timelineBufferOffset, 0);
  EXPECT_TRUE(p.videoDirectPlayProfiles.empty() && p.videoTranscodeTargets.empty());
  EXPECT_TRUE(p.videoCodecProfiles.empty() && p.protocolProfiles.empty() && p.videoDlnaMediaProfiles.empty());
  // With no direct play entries the capability string has only its protocols part.
  EXPECT_EQ(p.getCapabilities(), "protocols=http-streaming-video");
}

TEST_F(ClientProfileReaderTest, FullProfileFillsEveryField) {
  ClientProfileFile file{Fixture("full.xml"), {}};
  ASSERT_TRUE(ClientProfileReader::read(file));
  ASSERT_EQ(file.profiles.size(), 1u);
  const ClientProfile& p = *file.profiles[0];
  EXPECT_EQ(p.name, "Full Example");

  // Identification.
  ASSERT_EQ(p.headerMechanisms.size(), 2u);
  EXPECT_EQ(p.headerMechanisms[0]->header, "User-Agent");
  EXPECT_EQ(p.headerMechanisms[0]->substring, "ExampleTV/");
  EXPECT_TRUE(MatchIdentificationPattern(*p.headerMechanisms[1], "example a12"));  // ignoring case
  // Tried on sample texts rather than compared by field: one that fits and one that, but for case,
  // differs in a single letter, so a pattern that matches everything would be caught.
  EXPECT_FALSE(MatchIdentificationPattern(*p.headerMechanisms[1], "Example C12"));
  ASSERT_EQ(p.deviceDescriptionMechanisms.size(), 2u);
  EXPECT_EQ(p.deviceDescriptionMechanisms[0]->type, "urn:schemas-upnp-org:device:MediaRenderer:1");
  ASSERT_EQ(p.deviceDescriptionMechanisms[0]->patterns.size(), 3u);
  EXPECT_EQ(p.deviceDescriptionMechanisms[0]->patterns[1]->field, DeviceDescriptionField::ModelName);
  EXPECT_EQ(p.deviceDescriptionMechanisms[0]->patterns[2]->field, DeviceDescriptionField::Manufacturer);
  EXPECT_TRUE(p.deviceDescriptionMechanisms[1]->patterns.empty());
  EXPECT_EQ(p.considerNames, (std::vector<std::string>{"Full Example 2020", "Full Example 2021"}));

  // Protocol info and device description: the last element wins.
  EXPECT_EQ(p.protocolInfoSource, "http-get:*:video/mp4:*,http-get:*:audio/mpeg:*");
  ASSERT_TRUE(p.deviceDescription);
  EXPECT_EQ(p.deviceDescription->friendlyName, "Tarn for Example");
  EXPECT_EQ(p.deviceDescription->modelNumber, "");
  EXPECT_EQ(p.deviceDescription->dlnaDoc, "DMS-1.50");
  // An absent attribute leaves no value at all, which is not the same as the "" expected for
  // modelNumber.
  EXPECT_FALSE(p.deviceDescription->manufacturer.has_value());

  // Settings: names and booleans ignore case, a later setting wins.
  EXPECT_EQ(p.settingFlags, ProfileSettingFlag::kOnlyPlainVideoItems | ProfileSettingFlag::kEmitAlbumArtResources);
  EXPECT_EQ(p.timelineBufferOffset, 12);
  EXPECT_EQ(p.iconResolution, Resolution(120, 120));
  EXPECT_EQ(p.albumArtResolution, Resolution(640, 480));
  EXPECT_EQ(p.albumArtPN, "JPEG_TN");
  EXPECT_EQ(p.randomAccessDataModel, 1);

  // Direct play: lists split at commas and blanks, fall-back attributes.
  ASSERT_EQ(p.videoDirectPlayProfiles.size(), 2u);
  const AudioVideoProfileEntry& video = p.videoDirectPlayProfiles[0];
  EXPECT_EQ(video.protocol, "http");
  EXPECT_EQ(video.containers, (std::vector<std::string>{"mp4", "mkv"}));
  EXPECT_EQ(video.videoCodecs, (std::vector<std::string>{"h264", "hevc"}));
  EXPECT_EQ(video.audioCodecs, (std::vector<std::string>{"aac", "ac3"}));
  EXPECT_EQ(video.subtitleCodecs, (std::vector<std::string>{"srt"}));
  EXPECT_EQ(p.videoDirectPlayProfiles[1].protocol, "hls");
  ASSERT_EQ(p.musicDirectPlayProfiles.size(), 2u);
  EXPECT_EQ(p.musicDirectPlayProfiles[0].audioCodecs, (std::vector<std::string>{"mp3"}));
  ASSERT_EQ(p.photoDirectPlayProfiles.size(), 1u);
  EXPECT_EQ(p.photoDirectPlayProfiles[0].videoCodecs, (std::vector<std::string>{"ignored"}));
  ASSERT_EQ(p.subtitleDirectPlayProfiles.size(), 2u);
  EXPECT_EQ(p.subtitleDirectPlayProfiles[1].subtitleCodecs, (std::vector<std::string>{"ass"}));

  // Conversion targets and their settings.
  ASSERT_EQ(p.videoTranscodeTargets.size(), 2u);
  const TranscodeAudioVideoProfile& ts = *p.videoTranscodeTargets[0];
  EXPECT_EQ(ts.context, TranscodeContext::kStreaming);
  EXPECT_EQ(ts.id, "video-ts");
  EXPECT_EQ(ts.target.containers, (std::vector<std::string>{"mpegts"}));
  // Compared as a whole set: kSeekTime, which a target has by default, must be gone once seeking
  // by bytes is chosen.
  EXPECT_EQ(ts.transcodeFlags,
            TranscodeFlag::kMpegtsM2tsMode | TranscodeFlag::kSeekBytes | TranscodeFlag::kBreakNonKeyframes);
  EXPECT_EQ(ts.chromaSubsampling, 1);
  EXPECT_EQ(ts.subtitleSize, 80);
  EXPECT_TRUE(ts.videoSwitchOnResolution);
  EXPECT_FALSE(ts.videoSwitchOnConfig);
  EXPECT_TRUE(ts.audioSwitchOnConfig);
  EXPECT_EQ(ts.videoEncodeFlags, "-tune zerolatency");
  ASSERT_EQ(ts.limitations.size(), 1u);
  EXPECT_EQ(ts.limitations[0]->property, "height");
  const TranscodeAudioVideoProfile& mp4 = *p.videoTranscodeTargets[1];
  EXPECT_EQ(mp4.context, TranscodeContext::kStatic);
  EXPECT_EQ(mp4.transcodeFlags, TranscodeFlag::kSeekTime);
  EXPECT_EQ(mp4.chromaSubsampling, 3);
  ASSERT_EQ(p.musicTranscodeTargets.size(), 1u);
  EXPECT_EQ(p.musicTranscodeTargets[0]->context, TranscodeContext::kAll);
  // A protocol given as "" stays "" on the target; its entry gets "http".
  ASSERT_EQ(p.photoTranscodeTargets.size(), 1u);
  EXPECT_EQ(p.photoTranscodeTargets[0]->protocol, "");
  EXPECT_EQ(p.photoTranscodeTargets[0]->target.protocol, "http");
  EXPECT_EQ(p.subtitleTranscodeTargets.size(), 1u);

  // Codec profiles: one record under several names, "*" limitations appended
  // once after a record's own.
  ASSERT_EQ(p.videoCodecProfiles.size(), 3u);
  // The pointers are compared: both names must lead to the same record, not to equal copies.
  EXPECT_EQ(p.videoCodecProfiles.at("h264"), p.videoCodecProfiles.at("hevc"));
  const auto& h264 = p.videoCodecProfiles.at("h264")->limitations;
  // Two limitations of the record's own plus the one of "*" make three. Merging once per name
  // instead of once per record would make four, because h264 and hevc share it.
  ASSERT_EQ(h264.size(), 3u);
  EXPECT_EQ(h264[0]->property, "level");
  EXPECT_EQ(h264[1]->property, "height");
  EXPECT_EQ(h264[2]->property, "bitDepth");
  EXPECT_TRUE(h264[2]->isRequired);
  // Each rule carries the read code of its attribute name.
  for (const auto& rule : h264) EXPECT_EQ(rule->readSlot, AttributeReadSlotOf(rule->property)) << rule->property;
  // "*" itself keeps its single limitation; it is the source of the merge and not its target.
  EXPECT_EQ(p.videoCodecProfiles.at("*")->limitations.size(), 1u);
  EXPECT_EQ(p.videoAudioCodecProfiles.at("aac")->limitations.size(), 1u);
  EXPECT_EQ(p.musicCodecProfiles.size(), 1u);
  EXPECT_TRUE(p.subtitleCodecProfiles.at("srt")->limitations.empty());
  EXPECT_EQ(p.videoContainerProfiles.at("mkv")->limitations.at(0)->substring, "webm");
  EXPECT_TRUE(p.musicContainerProfiles.count("mp4"));
  EXPECT_EQ(p.photoContainerProfiles.at("jpeg")->limitations.at(0)->scope, LimitationScope::kMedia);
  // Protocol profiles keep the "*" record to themselves.
  EXPECT_TRUE(p.protocolProfiles.at("http")->limitations.empty());
  // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit number can hold, and the
  // limitation keeps it unchanged as text.
  EXPECT_EQ(p.protocolProfiles.at("*")->limitations.at(0)->value, "4294967296");

  // Conversion target profiles merge "*" inside each record.
  ASSERT_EQ(p.videoTranscodeTargetProfiles.size(), 1u);
  const TranscodeTargetProfile& targetProfile = *p.videoTranscodeTargetProfiles[0];
  EXPECT_EQ(targetProfile.context, TranscodeContext::kStreaming);
  EXPECT_EQ(targetProfile.videoCodecProfiles.at("h264")->limitations.size(), 2u);
  EXPECT_EQ(targetProfile.audioCodecProfiles.at("aac")->limitations.size(), 1u);
  ASSERT_EQ(p.musicTranscodeTargetProfiles.size(), 1u);
  EXPECT_EQ(p.musicTranscodeTargetProfiles[0]->context, TranscodeContext::kAll);

  // DLNA media profiles: one record per container, codec and audio codec.
  ASSERT_EQ(p.videoDlnaMediaProfiles.size(), 4u);
  // Containers vary slowest and audio codecs fastest. This order is part of the expectation, since
  // records are compared by index.
  const char* const expected[4][3] = {
      {"mp4", "h264", "aac"}, {"mp4", "h264", "ac3"}, {"mov", "h264", "aac"}, {"mov", "h264", "ac3"}};
  for (size_t i = 0; i < 4; ++i) {
    const DlnaMediaProfile& record = *p.videoDlnaMediaProfiles[i];
    EXPECT_EQ(record.container, expected[i][0]);
    EXPECT_EQ(record.codec, expected[i][1]);
    EXPECT_EQ(record.audioCodec, expected[i][2]);
    EXPECT_EQ(record.mimeType, "video/mp4");
    // MIME type, names and limitations belong to the element as a whole, so each of its four
    // records must have them all.
    EXPECT_EQ(record.pns, (std::vector<std::string>{"AVC_MP4_MP_SD", "AVC_MP4_HP_HD"}));
    EXPECT_EQ(record.limitations.size(), 1u);
  }
  ASSERT_EQ(p.musicDlnaMediaProfiles.size(), 1u);
  EXPECT_EQ(p.musicDlnaMediaProfiles[0]->container, "mp3");
  EXPECT_EQ(p.musicDlnaMediaProfiles[0]->codec, "*");
  EXPECT_EQ(p.musicDlnaMediaProfiles[0]->audioCodec, "mp3");
  ASSERT_EQ(p.photoDlnaMediaProfiles.size(), 1u);
  // hasPn and pns are separate facts: here a PN counts as present although it gives no names.
  EXPECT_TRUE(p.photoDlnaMediaProfiles[0]->hasPn);
  EXPECT_TRUE(p.photoDlnaMediaProfiles[0]->pns.empty());
  EXPECT_EQ(p.photoDlnaMediaProfiles[0]->extension, "jpg");
  EXPECT_FALSE(p.musicDlnaMediaProfiles[0]->pns.empty());

  // The capability string from what was read.
  EXPECT_EQ(p.getCapabilities(),
            "protocols=http-streaming-video;videoDecoders=h264{profile:high&resolution:2160&level:51};"
            "audioDecoders=aac{channels:6},ac3");
}

TEST_F(ClientProfileReaderTest, DeviceDescriptionRuleWithBothAttributesIsDroppedAlone) {
  ClientProfileFile file{Fixture("device_field_both.xml"), {}};
  ASSERT_TRUE(ClientProfileReader::read(file));
  const ClientProfile& p = *file.profiles.at(0);
  // Of the mechanism's rules just the one with both attributes is lost; the mechanism and its
  // other rule stay. That differs from a bad regular expression in the same place, which the table
  // of files expects to fail the whole profile.
  ASSERT_EQ(p.deviceDescriptionMechanisms.size(), 1u);
  ASSERT_EQ(p.deviceDescriptionMechanisms[0]->patterns.size(), 1u);
  EXPECT_EQ(p.deviceDescriptionMechanisms[0]->patterns[0]->substring, "Kept");
}

TEST_F(ClientProfileReaderTest, InvalidSettingValuesLeaveFieldsUnchanged) {
  ClientProfileFile file{Fixture("setting_invalid_values.xml"), {}};
  ASSERT_TRUE(ClientProfileReader::read(file));
  const ClientProfile& p = *file.profiles.at(0);
  // The refused "12s" is not read as 12 and does not reset the field: 5 remains, where an
  // untouched field would be 0.
  EXPECT_EQ(p.timelineBufferOffset, 5);
  EXPECT_EQ(p.iconResolution, Resolution(120, 120));
  EXPECT_EQ(p.randomAccessDataModel, 0);
  EXPECT_EQ(p.settingFlags, 0u);
}

TEST_F(ClientProfileReaderTest, LimitationNames) {
  // scope and property count just for names that can be read; the refused rows leave them at 0 and
  // "" and are never compared.
  struct Case {
    const char* name;
    bool read;
    uint32_t scope;
    const char* property;
  };
  // A name is split at dots, blanks around the parts are trimmed and empty parts dropped; exactly
  // two parts must remain. "Part..size" gives Part and size and passes, "video." gives one part
  // and "video.codec.name" three, so both are refused. The first part is matched without regard to
  // case and has to be a known scope, which stream is not; photo and media share kMedia.
  const Case cases[] = {
      {"video.bitrate", true, LimitationScope::kVideo, "bitrate"},
      {"  VIDEO . bitrate  ", true, LimitationScope::kVideo, "bitrate"},
      {"Part..size", true, LimitationScope::kPart, "size"},
      {"photo.width", true, LimitationScope::kMedia, "width"},
      {"media.width", true, LimitationScope::kMedia, "width"},
      {"subtitle.codec", true, LimitationScope::kSubtitle, "codec"},
      {"audio.channels", true, LimitationScope::kAudio, "channels"},
      {"synthetic.videoStreamCount", true, LimitationScope::kSynthetic, "videoStreamCount"},
      {"video.", false, 0, ""},
      {"video", false, 0, ""},
      {"video.codec.name", false, 0, ""},
      {"stream.codec", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto profile =
        ReadSnippet(std::string("<Client name='x'><CodecProfiles><VideoCodec name='h264'><Limitations>") +
                    "<Match name='" + c.name + "' value='1'/></Limitations></VideoCodec></CodecProfiles></Client>");
    // One bad name makes the whole profile null, not just the limitation, so this compares the
    // outcome with the table.
    ASSERT_EQ(profile != nullptr, c.read);
    if (!profile) continue;
    const auto& limitation = *profile->videoCodecProfiles.at("h264")->limitations.at(0);
    EXPECT_EQ(limitation.scope, c.scope);
    EXPECT_EQ(limitation.property, c.property);
  }
}

TEST_F(ClientProfileReaderTest, LimitationAttributes) {
  const auto profile = ReadSnippet(R"(<Client name="x"><CodecProfiles><MusicCodec name="mp3"><Limitations>
      <Match name="audio.profile" list="a|b||c" isRequired="true" allStreams="TRUE" />
      <Match name="audio.profile" list="|a|" onlyTranscodes="true" onlyDirectPlay="maybe" />
      <UpperBound name="audio.bitrate" value="" />
      <LowerBound name="audio.samplingRate" value="23.976" />
      <Match name="audio.codec" substring="aac" />
      <Between name="audio.bitrate" value="1" />
    </Limitations></MusicCodec></CodecProfiles></Client>)");
  ASSERT_TRUE(profile);
  const auto& list = profile->musicCodecProfiles.at("mp3")->limitations;
  // Five of the six elements: Between is no operator the reader knows, and it is skipped without
  // failing the profile, unlike a bad name attribute.
  ASSERT_EQ(list.size(), 5u);
  // "a|b||c" gives three items, as a run of bars counts as one separator. A bar at either end
  // still leaves an empty item there, so "|a|" gives "", "a" and "".
  EXPECT_EQ(list[0]->list, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(list[0]->isRequired && list[0]->allStreams);
  EXPECT_FALSE(list[0]->hasValue);
  EXPECT_EQ(list[0]->valueKinds, ValueKind::kText);
  EXPECT_EQ(list[1]->op, LimitationOperator::Match);
  EXPECT_EQ(list[1]->list, (std::vector<std::string>{"", "a", ""}));
  EXPECT_TRUE(list[1]->onlyTranscodes);
  // "maybe" leaves the flag off and does not fail the element, whereas "TRUE" in the first one
  // counts as true.
  EXPECT_FALSE(list[1]->onlyDirectPlay);
  // An empty value is a value.
  EXPECT_TRUE(list[2]->hasValue);
  EXPECT_EQ(list[2]->op, LimitationOperator::UpperBound);
  // Kinds are bits that add up: 23.976 is usable as text and as a decimal number.
  EXPECT_EQ(list[3]->valueKinds, ValueKind::kText | ValueKind::kDecimal);
  EXPECT_EQ(list[4]->substring, "aac");
  for (const auto& limitation : list) EXPECT_EQ(limitation->code, 3000);
}

TEST_F(ClientProfileReaderTest, StarRecordFiledUnderOtherNamesToo) {
  // "*" and "mp3" share one record; "aac" and "flac" share another. Each gets
  // the "*" limitations once; the "*" record keeps its own.
  const auto profile = ReadSnippet(R"(<Client name="x"><CodecProfiles>
      <MusicCodec name="aac flac"><Limitations><UpperBound name="audio.channels" value="6"/></Limitations></MusicCodec>
      <MusicCodec name="* mp3"><Limitations><UpperBound name="audio.bitrate" value="320"/>
        <Match name="audio.profile" value="lc"/></Limitations></MusicCodec>
    </CodecProfiles></Client>)");
  ASSERT_TRUE(profile);
  // The aac record comes before the "*" record in the text, so the merge has to wait until all
  // records are read.
  const auto& map = profile->musicCodecProfiles;
  // Still two, though the record is also filed as mp3: adding "*" to itself would give four.
  EXPECT_EQ(map.at("*")->limitations.size(), 2u);
  EXPECT_EQ(map.at("mp3"), map.at("*"));
  EXPECT_EQ(map.at("aac"), map.at("flac"));
  const auto& aac = map.at("aac")->limitations;
  // One of its own and two from "*". With two names on the record, merging by name would give
  // five.
  ASSERT_EQ(aac.size(), 3u);
  EXPECT_EQ(aac[0]->property, "channels");
  EXPECT_EQ(aac[1]->property, "bitrate");
  EXPECT_EQ(aac[2]->property, "profile");
}

TEST_F(ClientProfileReaderTest, NameFiledAgainReplacesItsRecord) {
  const auto profile = ReadSnippet(R"(<Client name="x"><CodecProfiles>
      <VideoCodec name="h264"><Limitations><UpperBound name="video.level" value="41"/></Limitations></VideoCodec>
      <VideoCodec name="h264"><Limitations><UpperBound name="video.level" value="51"/></Limitations></VideoCodec>
    </CodecProfiles></Client>)");
  ASSERT_TRUE(profile);
  // One limitation, so the second element replaced the first outright; joined records would have
  // two.
  ASSERT_EQ(profile->videoCodecProfiles.at("h264")->limitations.size(), 1u);
  EXPECT_EQ(profile->videoCodecProfiles.at("h264")->limitations[0]->value, "51");
}

TEST_F(ClientProfileReaderTest, ConversionSettings) {
  struct Case {
    const char* settings;
    uint32_t flags;
    int32_t chroma;
  };
  // Each row starts from kSeekTime and chroma 3, the defaults shown by the empty first row.
  // Settings apply in order, the later one winning: "all" followed by "bytes" leaves kSeekBytes
  // alone, and EstimateContentLength set to "true" and then "no" ends up off.
  // TranscodeSeekOffering replaces the default rather than adding to it, which is why "none" gives
  // 0. SkipAudioBeforeStart with "1" sets no flag, since 1 is not accepted as true.
  const Case cases[] = {
      {"", TranscodeFlag::kSeekTime, 3},
      {"<Setting name='TranscodeSeekOffering' value='none'/>", 0, 3},
      {"<Setting name='TranscodeSeekOffering' value='Time'/>", TranscodeFlag::kSeekTime, 3},
      {"<Setting name='TranscodeSeekOffering' value='all'/><Setting name='transcodeseekoffering' value='bytes'/>",
       TranscodeFlag::kSeekBytes, 3},
      {"<Setting name='EstimateContentLength' value='true'/><Setting name='GenerateDummyAudioStreams' value='true'/>"
       "<Setting name='EstimateContentLength' value='no'/>",
       TranscodeFlag::kSeekTime | TranscodeFlag::kGenerateDummyAudioStreams, 3},
      {"<Setting name='HlsElideExtXStart' value='true'/><Setting name='SkipAudioBeforeStart' value='1'/>"
       "<Setting name='ForceTranscodesForLive' value='TRUE'/><Setting name='CopyMatroskaAttachments' value='true'/>"
       "<Setting name='IncludeMapInEmptyVTT' value='true'/><Setting name='ForceZeroByteEmptySegment' value='true'/>",
       TranscodeFlag::kSeekTime | TranscodeFlag::kHlsElideExtXStart | TranscodeFlag::kForceTranscodesForLive |
           TranscodeFlag::kCopyMatroskaAttachments | TranscodeFlag::kIncludeMapInEmptyVTT |
           TranscodeFlag::kForceZeroByteEmptySegment,
       3},
      {"<Setting name='ChromaSubsampling' value='4:2:2'/>", TranscodeFlag::kSeekTime, 2},
      {"<Setting name='ChromaSubsampling' value='4:1:1'/><Setting name='ChromaSubsampling' value='420'/>",
       TranscodeFlag::kSeekTime, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const auto profile =
        ReadSnippet(std::string("<Client name='x'><TranscodeTargets>") + "<MusicProfile container='mp3' codec='mp3'>" +
                    c.settings + "</MusicProfile></TranscodeTargets></Client>");
    ASSERT_TRUE(profile);
    const auto& target = *profile->musicTranscodeTargets.at(0);
    EXPECT_EQ(target.transcodeFlags, c.flags);
    EXPECT_EQ(target.chromaSubsampling, c.chroma);
  }
}

TEST_F(ClientProfileReaderTest, IntegerSettings) {
  struct Case {
    const char* value;
    int32_t expected;
  };
  // 99 in the second column means refused: the setting is first given as 99 and then as the value
  // under test, so a refused value leaves 99 standing. Both ends of the signed 32-bit range are
  // taken, and 2147483648, one past the top, is refused rather than wrapped to a negative number.
  // A single sign is allowed, but "+-1", a leading blank and a fraction are not.
  const Case cases[] = {{"0", 0}, {"-3", -3}, {"+7", 7},   {"2147483647", 2147483647}, {"2147483648", 99}, {"+-1", 99},
                        {"", 99}, {" 1", 99}, {"1.5", 99}, {"-2147483648", INT32_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto profile =
        ReadSnippet(std::string("<Client name='x'><Settings>") + "<Setting name='TimelineBufferOffset' value='99'/>" +
                    "</Settings><TranscodeTargets><MusicProfile container='mp3' codec='mp3'>" +
                    "<Setting name='AudioSyncFlags' value='99'/><Setting name='AudioSyncFlags' value='" + c.value +
                    "'/></MusicProfile></TranscodeTargets></Client>");
    // An empty value is a missing one, which fails the target.
    if (std::string(c.value).empty()) {
      EXPECT_FALSE(profile);
      continue;
    }
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->musicTranscodeTargets.at(0)->audioSyncFlags, c.expected);
  }
}

TEST_F(ClientProfileReaderTest, FileCutAtEveryByteNeverBreaksTheReader) {
  std::ifstream in(Fixture("compact.xml"));
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();
  // The process id keeps test processes running at the same time from writing to the same file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("tms-cut-profile-" + std::to_string(::getpid()) + ".xml")).string();
  size_t complete = 0;
  // length runs up to text.size() inclusive, so the last round reads the uncut document and at
  // least one read can succeed.
  for (size_t length = 0; length <= text.size(); ++length) {
    // The temporary stream is closed at the end of the statement, so the reader finds the whole
    // prefix on disk.
    std::ofstream(path, std::ios::trunc) << text.substr(0, length);
    ClientProfileFile file{path, {}};
    const bool read = ClientProfileReader::read(file);
    if (read) ++complete;
    // A cut document either fails whole or, cut only in trailing blanks, reads the one profile.
    EXPECT_EQ(file.profiles.size(), read ? 1u : 0u) << length;
  }
  std::filesystem::remove(path);
  EXPECT_GE(complete, 1u);
  // The uncut text makes one complete read. A second is allowed for a fixture that ends in a
  // newline, where a cut of one byte removes nothing but that; more would mean that a damaged
  // document was accepted.
  EXPECT_LE(complete, 2u);
}

}  // namespace

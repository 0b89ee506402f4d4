/*
 * Checks how DlnaProfileRules turns the container, codecs, profiles, picture size and frame rate
 * of a media item into a DLNA profile name and a MIME type. Media are written as short attribute
 * strings, which Make turns into objects and Describe gathers into a MediaInformation. The tests
 * build the rules from that, call matchAudio or matchVideo, and read the result from pn() and
 * mime(). One table holds the expectations for matching; separate tests cover reuse of one rules
 * object, joining of name parts, the mask of audio codecs and an unreadable frame rate.
 */
#include "client_profiles/DlnaProfileRules.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "support/SyslogCapture.h"

namespace {

// An object with the attributes of `attributes` ("name=value name=value");
// no object at all for nullptr.
template <typename Object>
std::shared_ptr<Object> Make(const char* attributes) {
  // A null pointer means the part or stream is absent. An empty string is something else: it gives
  // an object that has no attributes.
  if (!attributes) return nullptr;
  auto object = std::make_shared<Object>();
  std::istringstream words(attributes);
  std::string word;
  // Words are split at white space, so a value can't contain a space.
  while (words >> word) {
    // Every word needs an "=". Without one find gives npos, npos + 1 wraps to 0, and the whole
    // word would become both name and value.
    const size_t equals = word.find('=');
    // Values stay text: "packetLength=188" is set as "packetLength" and "188". Reading numbers out
    // of them is left to the code under test, which is how the "24p" case further down can be
    // written at all.
    object->set(word.substr(0, equals), word.substr(equals + 1));
  }
  return object;
}

// Chooses the match method for a row. The choice matters even for the same media: an mp4 file with
// an H.264 and an AAC stream is AAC_ISO to matchAudio but an AVC_MP4 name to matchVideo.
enum class Kind { Audio, Video };

// Attribute strings in the form Make reads, with nullptr for an object that is absent. They are
// plain pointers and own nothing, so they should point at literals or at the constants below.
struct Media {
  const char* part;
  const char* video;
  const char* audio;
  // Last and defaulted, so that rows can leave it out. The MPEG-4 part 2 rows set a width here, on
  // the media object and not on the stream: for simple profile at level 3, or with no level,
  // width=640 gives SP_L3_VGA.
  const char* media = nullptr;
};

// Takes the strings in the order part, video, audio, media, while the constructor wants media
// before part. Every call makes new objects, so no attribute set for one case can reach another.
MediaInformation Describe(const Media& m) {
  return MediaInformation(nullptr, nullptr, Make<TarnMedia>(m.media), Make<TarnPart>(m.part),
                          Make<TarnStream>(m.video), Make<TarnStream>(m.audio), nullptr);
}

// Name and MIME type are expected separately because one can exist without the other. AAC with 10
// channels in mp4 has no name but is still "audio/mp4"; AAC in mpegts has neither.
struct Case {
  Kind kind;
  Media media;
  // Empty when the rules have no name for the media, which is a proper result and not an error.
  const char* pn;
  const char* mime;
};

// Streams that recur below.
constexpr const char* kAvcHighHd24 = "codec=h264 profile=high width=1920 height=1080 frameRate=23.976";
// Differs from the stream above in its profile alone, so only HP turns into MP: AVC_MP4_HP_HD_24
// becomes AVC_MP4_MP_HD_24.
constexpr const char* kAvcMainHd24 = "codec=h264 profile=main width=1920 height=1080 frameRate=23.976";
// 25 frames a second are written as 50 in the H.264 HD names, as in AVC_TS_MP_HD_50_AC3_ISO. A
// 50.0 stream gets the same 50.
constexpr const char* kAvcMainHd25 = "codec=h264 profile=main width=1920 height=1080 frameRate=25";
// Named differently by the two matches: AAC_ISO as an audio resource in mp4, but AAC_LC as the
// audio part of a video name.
constexpr const char* kStereoAacLc = "codec=aac profile=lc channels=2 samplingRate=48000";
// The audio part depends on the container for MPEG-2 video: AC3 in a transport stream, XAC3 in a
// program stream.
constexpr const char* kAc3 = "codec=ac3 channels=6";
// Gives PAL in a program stream and SD_EU in a transport stream. Height and frame rate both count:
// 576 lines at 59.94 are named NTSC in the table.
constexpr const char* kMpeg2Pal = "codec=mpeg2video width=720 height=576 frameRate=25";
// The counterpart of the stream above: NTSC in a program stream, SD_NA in a transport stream.
constexpr const char* kMpeg2Ntsc = "codec=mpeg2video width=720 height=480 frameRate=29.97";

// The type of a transport stream the rules can name, unless its packets are 188 bytes long: those
// are "video/mpeg" and end in _ISO. With 192-byte packets and timeStamp=1 the name ends in _T; 192
// with timeStamp=0, 204 or no length at all keep this type but get no ending.
constexpr const char* kTts = "video/vnd.dlna.mpeg-tts";

// A name is read from left to right. In the first H.264 row mp4 gives AVC_MP4, profile high gives
// HP, 1920x1080 gives HD, 23.976 gives 24 and the stereo stream gives AAC_LC. Neighbouring rows
// often differ in one attribute to mark a limit: WMA at bitrate 192 is WMABASE and at 193 WMAFULL;
// plain AAC in mp4 is MULT5 with 3 to 6 channels and MULT7 with 7 or 8. A new rule should bring
// rows for both sides of its limit.
const Case kCases[] = {
    // Audio-only resources.
    {Kind::Audio, {"container=mp3", nullptr, "codec=mp3"}, "MP3", "audio/mpeg"},
    {Kind::Audio, {"container=mp4", nullptr, "codec=MP3"}, "MP3", "audio/mpeg"},
    {Kind::Audio, {nullptr, nullptr, "codec=mp3"}, "MP3", "audio/mpeg"},
    {Kind::Audio, {"container=mp4", nullptr, kStereoAacLc}, "AAC_ISO", "audio/mp4"},
    {Kind::Audio, {"container=MP4", nullptr, "codec=AAC"}, "AAC_ISO", "audio/mp4"},
    {Kind::Audio, {"container=mp4", nullptr, "codec=aac profile=lc channels=3"}, "AAC_MULT5_ISO", "audio/mp4"},
    {Kind::Audio, {"container=mp4", nullptr, "codec=aac profile=lc channels=6"}, "AAC_MULT5_ISO", "audio/mp4"},
    {Kind::Audio, {"container=mp4", nullptr, "codec=aac profile=lc channels=7"}, "AAC_LTP_MULT7_ISO", "audio/mp4"},
    {Kind::Audio, {"container=mp4", nullptr, "codec=aac profile=main channels=8"}, "AAC_LTP_MULT7_ISO", "audio/mp4"},
    {Kind::Audio, {"container=mp4", nullptr, "codec=aac profile=lc channels=10"}, "", "audio/mp4"},
    {Kind::Audio, {"container=mp4", nullptr, "codec=aac profile=he-aac channels=2"}, "HEAAC_L2_ISO", "audio/mp4"},
    {Kind::Audio, {"container=mp4", nullptr, "codec=aac profile=he-aac channels=6"}, "HEAAC_L2_MULT5_ISO", "audio/mp4"},
    {Kind::Audio, {"container=mp4", nullptr, "codec=aac profile=he-aac channels=8"}, "HEAAC_MULT7", "audio/mp4"},
    {Kind::Audio, {"container=mp4", nullptr, "codec=aac profile=he-aac channels=9"}, "", "audio/mp4"},
    {Kind::Audio, {"container=mp4", nullptr, "codec=aac profile=he-aacv2 channels=2"}, "HEAACv2_L2_ISO", "audio/mp4"},
    {Kind::Audio, {"container=mp4", nullptr, "codec=aac profile=he-aacv2 channels=5"}, "HEAACv2_L2_MULT5_ISO",
     "audio/mp4"},
    {Kind::Audio, {"container=mp4", nullptr, "codec=aac profile=he-aacv2 channels=7"}, "HEAACv2_MULT7", "audio/mp4"},
    // The profile test respects case: capitals are plain AAC.
    {Kind::Audio, {"container=mp4", nullptr, "codec=aac profile=HE-AAC channels=6"}, "AAC_MULT5_ISO", "audio/mp4"},
    {Kind::Audio, {"container=aac", nullptr, "codec=aac profile=lc channels=2"}, "AAC_ADTS", "audio/vnd.dlna.adts"},
    {Kind::Audio, {"container=mpegts", nullptr, "codec=aac"}, "", ""},
    {Kind::Audio, {"container=asf", nullptr, "codec=wmavoice"}, "WMABASE", "audio/x-ms-wma"},
    {Kind::Audio, {"container=asf", nullptr, "codec=wmav2 bitrate=192"}, "WMABASE", "audio/x-ms-wma"},
    {Kind::Audio, {"container=asf", nullptr, "codec=WMAV2 bitrate=193"}, "WMAFULL", "audio/x-ms-wma"},
    {Kind::Audio, {"container=asf", nullptr, "codec=wmav2"}, "WMABASE", "audio/x-ms-wma"},
    {Kind::Audio, {"container=asf", nullptr, "codec=wmapro channels=6"}, "WMAPRO", "audio/x-ms-wma"},
    {Kind::Audio, {"container=asf", nullptr, "codec=wmalsl channels=2"}, "WMALSL", "audio/x-ms-wma"},
    {Kind::Audio, {"container=asf", nullptr, "codec=wmalsl channels=6"}, "WMALSL_MULT5", "audio/x-ms-wma"},
    {Kind::Audio, {"container=asf", nullptr, "codec=wmav1"}, "", "audio/x-ms-wma"},
    {Kind::Audio, {"container=wav", nullptr, "codec=pcm_s16le channels=2"}, "LPCM", "audio/L16"},
    {Kind::Audio, {"container=ac3", nullptr, "codec=ac3"}, "AC3", "audio/vnd.dolby.dd-raw"},
    {Kind::Audio, {"container=dts", nullptr, "codec=dca"}, "DTS", "audio/x-dts"},
    {Kind::Audio, {"container=dts", nullptr, "codec=dca profile=hra"}, "DTSHD_HRA", "audio/x-dts-hd-hra"},
    {Kind::Audio, {"container=dts", nullptr, "codec=dca profile=MA"}, "DTSHD_MA", "audio/x-dts-hd-ma"},
    {Kind::Audio, {"container=dts", nullptr, "codec=dca profile=lbr"}, "DTSHD_LBR", "audio/x-dts-hd-lbr"},
    {Kind::Audio, {"container=dts", nullptr, "codec=dca profile=es"}, "DTS", "audio/x-dts"},
    {Kind::Audio, {"container=flac", nullptr, "codec=flac channels=2"}, "", ""},
    {Kind::Audio, {"container=mp3", nullptr, nullptr}, "", ""},

    // H.264.
    {Kind::Video, {"container=mp4", kAvcHighHd24, kStereoAacLc}, "AVC_MP4_HP_HD_24_AAC_LC", "video/mp4"},
    {Kind::Video, {"container=mp4", kAvcMainHd24, kStereoAacLc}, "AVC_MP4_MP_HD_24_AAC_LC", "video/mp4"},
    {Kind::Video, {"container=MOV", "codec=H264 profile=Main width=1920 height=1080 frameRate=23.976", kStereoAacLc},
     "AVC_MP4_MP_HD_24_AAC_LC", "video/mp4"},
    {Kind::Video, {"container=mpegts packetLength=192 timeStamp=1", kAvcMainHd24, kStereoAacLc},
     "AVC_TS_MP_HD_24_AAC_LC_T", kTts},
    {Kind::Video, {"container=mpegts packetLength=188", kAvcMainHd24, kStereoAacLc}, "AVC_TS_MP_HD_24_AAC_LC_ISO",
     "video/mpeg"},
    {Kind::Video, {"container=mpegts", kAvcMainHd24, kStereoAacLc}, "AVC_TS_MP_HD_24_AAC_LC", kTts},
    {Kind::Video, {"container=mpegts packetLength=192 timeStamp=0", kAvcMainHd24, kStereoAacLc},
     "AVC_TS_MP_HD_24_AAC_LC", kTts},
    {Kind::Video, {"container=mpegts packetLength=204 timeStamp=1", kAvcMainHd24, kStereoAacLc},
     "AVC_TS_MP_HD_24_AAC_LC", kTts},
    {Kind::Video, {"container=mpegts packetLength=188", kAvcMainHd25, kAc3}, "AVC_TS_MP_HD_50_AC3_ISO", "video/mpeg"},
    {Kind::Video, {"container=mpegts packetLength=192 timeStamp=1", kAvcMainHd25, kAc3}, "AVC_TS_MP_HD_50_AC3_T", kTts},
    {Kind::Video, {"container=mpegts packetLength=188", "codec=h264 profile=high width=1280 height=720 frameRate=59.94",
                   "codec=mp3"},
     "AVC_TS_HP_HD_60_MPEG1_L3_ISO", "video/mpeg"},
    {Kind::Video, {"container=mpeg", "codec=h264 profile=baseline width=720 height=576", "codec=mp2"},
     "AVC_PS_BL_SD_EU_MPEG1_L2", "video/mpeg"},
    {Kind::Video, {"container=mp4", "codec=h264 profile=baseline width=640 height=360 frameRate=25", kStereoAacLc},
     "AVC_MP4_BL_SD_EU_AAC_LC", "video/mp4"},
    {Kind::Video, {"container=mp4", "codec=h264 profile=high10 width=640 height=360 frameRate=30", kStereoAacLc},
     "AVC_MP4_SD_AAC_LC", "video/mp4"},
    {Kind::Video, {"container=asf", "codec=h264 profile=main width=1920 height=1080", "codec=wmav2"},
     "AVC_MP_HD_WMA", "video/x-ms-asf"},
    // Frame-rate ranges are open: their ends belong to no range.
    {Kind::Video, {"container=mp4", "codec=h264 profile=high width=1920 height=1080 frameRate=24", kStereoAacLc},
     "AVC_MP4_HP_HD_24_AAC_LC", "video/mp4"},
    {Kind::Video, {"container=mp4", "codec=h264 profile=high width=1920 height=1080 frameRate=29", kStereoAacLc},
     "AVC_MP4_HP_HD_AAC_LC", "video/mp4"},
    {Kind::Video, {"container=mp4", "codec=h264 profile=high width=1920 height=1080 frameRate=31", kStereoAacLc},
     "AVC_MP4_HP_HD_AAC_LC", "video/mp4"},
    {Kind::Video, {"container=mp4", "codec=h264 profile=high width=1920 height=1080 frameRate=50.0", kStereoAacLc},
     "AVC_MP4_HP_HD_50_AAC_LC", "video/mp4"},
    {Kind::Video, {"container=mp4", "codec=h264 profile=high width=1920 height=1080", kStereoAacLc},
     "AVC_MP4_HP_HD_AAC_LC", "video/mp4"},
    // Audio parts of video names.
    {Kind::Video, {"container=mp4", kAvcHighHd24, nullptr}, "AVC_MP4_HP_HD_24", "video/mp4"},
    {Kind::Video, {"container=mp4", kAvcHighHd24, "codec=aac profile=LC channels=2"}, "AVC_MP4_HP_HD_24_AAC_LC",
     "video/mp4"},
    {Kind::Video, {"container=mp4", kAvcHighHd24, "codec=aac profile=main channels=6"}, "AVC_MP4_HP_HD_24_AAC_MULT5",
     "video/mp4"},
    {Kind::Video, {"container=mp4", kAvcHighHd24, "codec=aac profile=main channels=2"}, "AVC_MP4_HP_HD_24_AAC",
     "video/mp4"},
    {Kind::Video, {"container=mp4", kAvcHighHd24, "codec=aac profile=ltp channels=8"}, "AVC_MP4_HP_HD_24_AAC_LTP_MULT7",
     "video/mp4"},
    {Kind::Video, {"container=mp4", kAvcHighHd24, "codec=aac profile=ltp channels=6"}, "AVC_MP4_HP_HD_24_AAC_LTP",
     "video/mp4"},
    {Kind::Video, {"container=mp4", kAvcHighHd24, "codec=aac profile=he-aac channels=2 samplingRate=24000"},
     "AVC_MP4_HP_HD_24_HEAAC_L2", "video/mp4"},
    {Kind::Video, {"container=mp4", kAvcHighHd24, "codec=aac profile=he-aacv2 channels=2 samplingRate=48000"},
     "AVC_MP4_HP_HD_24_HEAACv2_L3", "video/mp4"},
    {Kind::Video, {"container=mp4", kAvcHighHd24, "codec=aac profile=he-aac channels=6 samplingRate=48000"},
     "AVC_MP4_HP_HD_24_HEAAC_MULT5", "video/mp4"},
    {Kind::Video, {"container=mp4", kAvcHighHd24, "codec=aac profile=HE-AAC channels=6 samplingRate=48000"},
     "AVC_MP4_HP_HD_24_AAC_MULT5", "video/mp4"},
    {Kind::Video, {"container=mpegts packetLength=188", kAvcHighHd24, "codec=dca profile=ma"},
     "AVC_TS_HP_HD_24_DTSHD_MA_ISO", "video/mpeg"},
    {Kind::Video, {"container=mpegts packetLength=188", kAvcHighHd24, "codec=pcm_s16be"}, "AVC_TS_HP_HD_24_LPCM_ISO",
     "video/mpeg"},
    {Kind::Video, {"container=mp4", kAvcHighHd24, "codec=flac"}, "AVC_MP4_HP_HD_24", "video/mp4"},

    // MPEG-1 and MPEG-2.
    {Kind::Video, {"container=mpeg", "codec=mpeg1video width=352 height=288", "codec=mp2"}, "MPEG1", "video/mpeg"},
    {Kind::Video, {"container=mpeg", kMpeg2Ntsc, kAc3}, "MPEG_PS_NTSC_XAC3", "video/mpeg"},
    {Kind::Video, {"container=mpeg", kMpeg2Pal, kAc3}, "MPEG_PS_PAL_XAC3", "video/mpeg"},
    {Kind::Video, {"container=mpeg", "codec=mpeg2video width=352 height=240 frameRate=25", "codec=dca"},
     "MPEG_PS_NTSC_DTS", "video/mpeg"},
    {Kind::Video, {"container=mpeg", "codec=mpeg2video width=720 height=576 frameRate=59.94", "codec=mp2"},
     "MPEG_PS_NTSC", "video/mpeg"},
    {Kind::Video, {"container=mpegts packetLength=188", kMpeg2Pal, kAc3}, "MPEG_TS_SD_EU_AC3_ISO", "video/mpeg"},
    {Kind::Video, {"container=mpegts packetLength=192 timeStamp=1", kMpeg2Ntsc, kAc3}, "MPEG_TS_SD_NA_AC3_T", kTts},
    {Kind::Video, {"container=mpegts packetLength=188", "codec=mpeg2video width=544 height=400 frameRate=25",
                   "codec=mp2"},
     "MPEG_TS_SD_EU_MPEG1_L2_ISO", "video/mpeg"},
    {Kind::Video, {"container=mpegts packetLength=188", "codec=mpeg2video width=544 height=400 frameRate=29.97", kAc3},
     "MPEG_TS_SD_AC3_ISO", "video/mpeg"},
    {Kind::Video, {"container=mpegts packetLength=188", kMpeg2Pal, kStereoAacLc}, "MPEG_TS_SD_EU_ISO", "video/mpeg"},
    {Kind::Video, {"container=mpegts packetLength=192 timeStamp=1",
                   "codec=mpeg2video width=1440 height=1080 frameRate=29.97", "codec=mp2"},
     "MPEG_TS_HD_60_L2_T", kTts},
    {Kind::Video, {"container=mpegts packetLength=188", "codec=mpeg2video width=1440 height=1080 frameRate=25",
                   "codec=ac3"},
     "MPEG_TS_HD_50_AC3_ISO", "video/mpeg"},
    {Kind::Video, {"container=mpegts", "codec=mpeg2video width=1440 height=1080 frameRate=23.976", "codec=mp2"},
     "MPEG_TS_HD_L2", kTts},
    {Kind::Video, {"container=mpegts packetLength=188", "codec=mpeg2video width=1920 height=1080 frameRate=25",
                   "codec=mp2"},
     "MPEG_TS_HD_NA_MPEG1_L2_ISO", "video/mpeg"},
    {Kind::Video, {"container=mp4", kMpeg2Pal, kAc3}, "MPEG_AC3", "video/mp4"},

    // MPEG-4 part 2 and H.263.
    {Kind::Video, {"container=mp4", "codec=mpeg4 profile=sp level=6", kStereoAacLc, "width=720"},
     "MPEG4_P2_MP4_SP_L6_AAC_LC", "video/mp4"},
    {Kind::Video, {"container=mp4", "codec=mpeg4 profile=sp level=6", "codec=mp3", "width=720"},
     "MPEG4_P2_MP4_SP_MPEG1_L3", "video/mp4"},
    {Kind::Video, {"container=mp4", "codec=mpeg4 profile=SP level=3", kStereoAacLc, "width=640"},
     "MPEG4_P2_MP4_SP_L3_VGA_AAC_LC", "video/mp4"},
    {Kind::Video, {"container=mp4", "codec=mpeg4 profile=sp", kStereoAacLc, "width=640"},
     "MPEG4_P2_MP4_SP_L3_VGA_AAC_LC", "video/mp4"},
    {Kind::Video, {"container=mp4", "codec=mpeg4 profile=sp level=4", kStereoAacLc, "width=640"},
     "MPEG4_P2_MP4_SP_AAC_LC", "video/mp4"},
    {Kind::Video, {"container=mpegts packetLength=188", "codec=mpeg4 profile=asp", "codec=mp2"},
     "MPEG4_P2_TS_ASP_MPEG2_L2_ISO", "video/mpeg"},
    {Kind::Video, {"container=asf", "codec=msmpeg4v3 profile=core", "codec=wmav2"}, "MPEG4_P2_ASF_CO_WMA",
     "video/x-ms-asf"},
    {Kind::Video, {"container=mpeg", "codec=msmpeg4v2", kAc3}, "MPEG4_P2_AC3", "video/mpeg"},
    {Kind::Video, {"container=mp4", "codec=h263", kStereoAacLc}, "MPEG4_H263_MP4_P3_L10_AAC_LC", "video/3gpp"},
    {Kind::Video, {"container=mp4", "codec=h263", "codec=mp3"}, "MPEG4_H263_MP4_P3_L10", "video/3gpp"},
    {Kind::Video, {"container=mpegts", "codec=h263", kStereoAacLc}, "MPEG4_H263_P3_L10_AAC_LC", kTts},

    // VC-1 and WMV.
    {Kind::Video, {"container=asf", "codec=vc1 profile=advanced level=2", "codec=wmav2"}, "VC1_ASF_AP_L2_WMA",
     "video/x-ms-asf"},
    {Kind::Video, {"container=asf", "codec=vc1 profile=Advanced level=1", "codec=wmapro"}, "VC1_ASF_AP_L1_WMA",
     "video/x-ms-asf"},
    {Kind::Video, {"container=asf", "codec=vc1 profile=advanced level=3", kAc3}, "VC1_ASF_AP_AC3", "video/x-ms-asf"},
    {Kind::Video, {"container=asf", "codec=vc1 profile=main level=medium", "codec=wmav2"}, "WMVMED_FULL",
     "video/x-ms-asf"},
    {Kind::Video, {"container=asf", "codec=vc1 profile=main level=High", "codec=wmav3"}, "WMVHIGH_FULL",
     "video/x-ms-asf"},
    {Kind::Video, {"container=asf", "codec=vc1 profile=simple level=low", "codec=wmavoice"}, "WMVSPLL_BASE",
     "video/x-ms-asf"},
    {Kind::Video, {"container=asf", "codec=vc1 profile=simple level=medium", "codec=mp3"}, "WMVSPML_MP3",
     "video/x-ms-asf"},
    {Kind::Video, {"container=asf", "codec=vc1 profile=complex", "codec=wmapro"}, "WMVHIGH_PRO", "video/x-ms-asf"},
    {Kind::Video, {"container=asf", "codec=vc1", "codec=aac"}, "WMVHIGH", "video/x-ms-asf"},
    // A simple or main profile at an unnamed level has no WMV name.
    {Kind::Video, {"container=asf", "codec=vc1 profile=main level=low", "codec=wmav2"}, "", "video/x-ms-asf"},
    {Kind::Video, {"container=mpeg", "codec=vc1 width=720", kAc3}, "VC1_PS_SD_AC3", "video/mpeg"},
    {Kind::Video, {"container=mpeg", "codec=vc1 width=1280", kAc3}, "VC1_PS_HD_AC3", "video/mpeg"},
    {Kind::Video, {"container=mpegts packetLength=188", "codec=vc1 profile=advanced level=2 width=1920", "codec=dca"},
     "VC1_TS_HD_DTS_ISO", "video/mpeg"},
    // Only an audio codec written exactly "dca" names the size.
    {Kind::Video, {"container=mpegts packetLength=188", "codec=vc1 profile=advanced level=2 width=1920", "codec=DCA"},
     "VC1_TS_AP_L2_DTS_ISO", "video/mpeg"},
    {Kind::Video, {"container=mp4", "codec=vc1 profile=advanced level=2", kStereoAacLc}, "VC1_AAC_LC", "video/mp4"},

    // Names are matched in any case, in every branch.
    {Kind::Audio, {"container=WAV", nullptr, "codec=PCM_S16LE channels=2"}, "LPCM", "audio/L16"},
    {Kind::Audio, {"container=AAC", nullptr, "codec=Aac profile=lc channels=2"}, "AAC_ADTS", "audio/vnd.dlna.adts"},
    {Kind::Audio, {"container=asf", nullptr, "codec=WmaLsl channels=6"}, "WMALSL_MULT5", "audio/x-ms-wma"},
    {Kind::Audio, {"container=dts", nullptr, "codec=DCA profile=Lbr"}, "DTSHD_LBR", "audio/x-dts-hd-lbr"},
    {Kind::Video, {"container=MPEG", "codec=MPEG2VIDEO width=720 height=576 frameRate=25", "codec=AC3 channels=6"},
     "MPEG_PS_PAL_XAC3", "video/mpeg"},
    {Kind::Video, {"container=MpegTS packetLength=188", kMpeg2Pal, "codec=Ac3"}, "MPEG_TS_SD_EU_AC3_ISO",
     "video/mpeg"},
    {Kind::Video, {"container=Mp4", "codec=H264 profile=HIGH width=1920 height=1080 frameRate=23.976",
                   "codec=AAC profile=LTP channels=8"},
     "AVC_MP4_HP_HD_24_AAC_LTP_MULT7", "video/mp4"},
    {Kind::Video, {"container=mpegts packetLength=188", kAvcMainHd24, "codec=dca profile=HRA"},
     "AVC_TS_MP_HD_24_DTSHD_HRA_ISO", "video/mpeg"},
    {Kind::Video, {"container=mp4", "codec=MPEG4 profile=Sp level=6", "codec=AAC", "width=720"},
     "MPEG4_P2_MP4_SP_L6_AAC", "video/mp4"},
    {Kind::Video, {"container=ASF", "codec=MsMpeg4V3 profile=ASP", "codec=mp2"}, "MPEG4_P2_ASF_ASP_MPEG2_L2",
     "video/x-ms-asf"},
    {Kind::Video, {"container=mp4", "codec=H263", "codec=MP3"}, "MPEG4_H263_MP4_P3_L10", "video/3gpp"},
    {Kind::Video, {"container=ASF", "codec=VC1 profile=SIMPLE level=LOW", "codec=WMAVOICE"}, "WMVSPLL_BASE",
     "video/x-ms-asf"},
    {Kind::Video, {"container=Asf", "codec=vc1 profile=ADVANCED level=2", "codec=WMAV2"}, "VC1_ASF_AP_L2_WMA",
     "video/x-ms-asf"},
    {Kind::Video, {"container=Mpeg", "codec=MPEG1VIDEO", "codec=Mp2"}, "MPEG1", "video/mpeg"},

    // Media the rules do not know.
    {Kind::Video, {"container=mp4", "codec=hevc profile=main width=1920 height=1080", kStereoAacLc}, "", ""},
    {Kind::Video, {"container=mpegts packetLength=188", "codec=hevc", kAc3}, "", ""},
    {Kind::Video, {"container=matroska", kAvcHighHd24, kStereoAacLc}, "", ""},
    {Kind::Video, {"container=mkv", kAvcHighHd24, kStereoAacLc}, "", ""},
    {Kind::Video, {nullptr, kAvcHighHd24, kStereoAacLc}, "", ""},
    {Kind::Video, {"container=mp4", nullptr, kStereoAacLc}, "", ""},
};

// Describes a row for failure messages; the overload above builds the media. In the calls below a
// braced list of strings selects the one for Media, because its first string can't become a Kind.
std::string Describe(const Case& c) {
  // Making a std::string from a null pointer is undefined, and null is how a row says that
  // something is absent, so it is replaced before the text is built.
  const auto shown = [](const char* text) { return std::string(text ? text : "(none)"); };
  return std::string(c.kind == Kind::Audio ? "audio" : "video") + " part [" + shown(c.media.part) + "] video [" +
         shown(c.media.video) + "] audio [" + shown(c.media.audio) + "] media [" + shown(c.media.media) + "]";
}

// The checks in the loop are not fatal, so one run reports every row that a change of the rules
// affects.
TEST(DlnaProfileRulesTest, NamesMediaByTheTable) {
  for (const Case& c : kCases) {
    // A new object for each row keeps one row's result out of the next. Reuse of an object has its
    // own test below.
    DlnaProfileRules rules(Describe(c.media));
    if (c.kind == Kind::Audio) {
      rules.matchAudio();
    } else {
      rules.matchVideo();
    }
    // The row is added to the message in full, since the line number is the same for all rows.
    EXPECT_EQ(rules.pn(), c.pn) << Describe(c);
    EXPECT_EQ(rules.mime(), c.mime) << Describe(c);
  }
}

// The rules object holds one result, shared by both match methods. Each match has to start by
// dropping the old one, also when it then finds nothing itself.
TEST(DlnaProfileRulesTest, EachMatchReplacesTheLastResult) {
  // Chosen so that the two matches disagree: AAC in mp4 has an audio name, while hevc is a video
  // codec the rules have no name for.
  DlnaProfileRules rules(Describe({"container=mp4", "codec=hevc", kStereoAacLc}));
  rules.matchAudio();
  EXPECT_EQ(rules.pn(), "AAC_ISO");
  // Finding no name must still clear both values; otherwise AAC_ISO and "audio/mp4" would be left
  // standing for a video.
  rules.matchVideo();
  EXPECT_EQ(rules.pn(), "");
  EXPECT_EQ(rules.mime(), "");

  // The audio codec flac adds no part to the video name and has no audio name in mp4 either, so it
  // serves both checks that follow.
  DlnaProfileRules again(Describe({"container=mp4", kAvcHighHd24, "codec=flac"}));
  again.matchVideo();
  // Repeated on purpose. Names grow by appending, so a second match that didn't clear first would
  // give AVC_MP4_HP_HD_24_AVC_MP4_HP_HD_24.
  again.matchVideo();
  EXPECT_EQ(again.pn(), "AVC_MP4_HP_HD_24");
  again.matchAudio();
  EXPECT_EQ(again.pn(), "");
  EXPECT_EQ(again.mime(), "");
}

// Names are joined by "_" whatever their length: past the room the rules
// keep for a name in place too, and a match after a long name starts afresh.
TEST(DlnaProfileRulesTest, AppendedPartsJoinAtAnyLength) {
  // No match has run yet, so the name is empty and the loop builds it from nothing.
  DlnaProfileRules rules(Describe({"container=mp4", kAvcHighHd24, kStereoAacLc}));
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    // Zero to six letters and the number, so parts are 1 to 8 characters long: "0", "P1", "PP2",
    // up to "PPPPPP6", then "7" and "P8". The changing lengths let the name outgrow its room at an
    // uneven place.
    const std::string part = std::string(static_cast<std::size_t>(i % 7), 'P') + std::to_string(i);
    rules.appendPart(part);
    // The first part gets no "_" before it: "0", then "0_P1", then "0_P1_PP2".
    expected += (expected.empty() ? "" : "_") + part;
    // Fatal, because the name contains all earlier parts: after one wrong join every later
    // comparison would fail too.
    ASSERT_EQ(rules.pn(), expected) << i << " parts";
  }
  // All forty appended parts must be gone, though the name had grown long by now.
  rules.matchVideo();
  EXPECT_EQ(rules.pn(), "AVC_MP4_HP_HD_24_AAC_LC");
  // Lengthens a matched name in a single step, from 23 characters to 84 with the joiner.
  rules.appendPart(std::string(60, 'x'));
  EXPECT_EQ(rules.pn(), "AVC_MP4_HP_HD_24_AAC_LC_" + std::string(60, 'x'));
  // From a long name to a short one: nothing of the old tail may remain behind AAC_ISO.
  rules.matchAudio();
  EXPECT_EQ(rules.pn(), "AAC_ISO");
  // An empty part still brings its "_". A caller that has nothing to add must therefore leave out
  // the call.
  rules.appendPart("");
  EXPECT_EQ(rules.pn(), "AAC_ISO_");
}

// Calls appendAudioPart on a rules object that has not matched anything, so the name consists of
// the audio part alone, with no "_" in front. A codec whose bit is missing from the mask adds
// nothing.
TEST(DlnaProfileRulesTest, AudioPartNamesOnlyCodecsOfTheMask) {
  struct AudioCase {
    // Matters for mp2 only: the same audio is MPEG1_L2 beside h264 and MPEG2_L2 beside MSMPEG4V1.
    const char* video;
    const char* audio;
    // Bits are combined with | and taken out with & ~. kMp2ShortForm names no codec by itself:
    // alone it gives an empty name for mp2, and together with kMp2 it changes the name to L2.
    uint32_t mask;
    const char* pn;
  };
  // Leaves out the short form of mp2, so mp2 under this mask gets its long name, MPEG1_L2 or
  // MPEG2_L2.
  constexpr uint32_t kAll = DlnaProfileRules::kAllAudioButMp2ShortForm;
  // For AC3, WMA and AAC one row has the codec's bit set and another has all the rest set without
  // it. The second kind would catch a codec that is tested against the wrong bit. In the last row
  // opus stays unnamed with every bit set.
  const AudioCase cases[] = {
      {"codec=h264", "codec=ac3", DlnaProfileRules::kAc3, "AC3"},
      {"codec=h264", "codec=ac3", kAll & ~DlnaProfileRules::kAc3, ""},
      {"codec=h264", "codec=mp2", DlnaProfileRules::kMp2ShortForm, ""},
      {"codec=h264", "codec=mp2", DlnaProfileRules::kMp2 | DlnaProfileRules::kMp2ShortForm, "L2"},
      {"codec=h264", "codec=mp2", kAll, "MPEG1_L2"},
      {"codec=MSMPEG4V1", "codec=mp2", kAll, "MPEG2_L2"},
      {"codec=h264", "codec=wmav2", DlnaProfileRules::kWma, "WMA"},
      {"codec=h264", "codec=wmav2", kAll & ~DlnaProfileRules::kWma, ""},
      {"codec=h264", "codec=pcm_s24le", DlnaProfileRules::kLpcm, "LPCM"},
      {"codec=h264", "codec=mp3", DlnaProfileRules::kMp3, "MPEG1_L3"},
      {"codec=h264", "codec=aac profile=lc", DlnaProfileRules::kAac, "AAC_LC"},
      {"codec=h264", "codec=aac profile=lc", kAll & ~DlnaProfileRules::kAac, ""},
      {"codec=h264", "codec=dca profile=lbr", DlnaProfileRules::kDts, "DTSHD_LBR"},
      {"codec=h264", "codec=opus", kAll | DlnaProfileRules::kMp2ShortForm, ""},
  };
  for (const AudioCase& c : cases) {
    // The container is the same for all rows, so differences come from the streams and the mask.
    DlnaProfileRules rules(Describe({"container=mpeg", c.video, c.audio}));
    rules.appendAudioPart(c.mask);
    EXPECT_EQ(rules.pn(), c.pn) << c.video << " " << c.audio << " mask " << c.mask;
  }
}

// A value that is not wholly a number is refused as a whole: "24p" is not read as 24. The match
// itself goes on and still gives a name.
TEST(DlnaProfileRulesTest, FrameRateThatIsNoNumberIsLoggedAndReadAsZero) {
  // Declared before the rules object, so that it is in place both while that is built and while it
  // matches.
  SyslogCapture log;
  DlnaProfileRules rules(
      Describe({"container=mp4", "codec=h264 profile=high width=1920 height=1080 frameRate=24p", kStereoAacLc}));
  rules.matchVideo();
  // The name has no 24 in it. Zero lies in none of the frame-rate ranges, so the result is the
  // same as for a stream with no frameRate at all.
  EXPECT_EQ(rules.pn(), "AVC_MP4_HP_HD_AAC_LC");
  // Exactly one message is expected: reading the attribute again and logging it a second time
  // would fail here.
  EXPECT_EQ(log.count(LOG_ERR, "get - invalid frameRate value: 24p"), 1u);
}

}  // namespace

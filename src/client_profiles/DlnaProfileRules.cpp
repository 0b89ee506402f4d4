/*
 * Works out the DLNA profile name and MIME type of a media selection from the attributes of its
 * part and streams. matchAudio and matchVideo are the two entry points; both clear the previous
 * result first. Audio names come whole from small tables, while video names grow from left to
 * right as parts joined by "_": codec, container, profile or picture format, then audio, and for
 * transport streams a packet suffix. The order of the append calls is therefore the spelling of
 * the name. Media that fit no rule are left without a name, though some of them still receive a
 * MIME type.
 */
#include "client_profiles/DlnaProfileRules.h"

#include <cstddef>
#include <memory>

#include "foundation/media/MediaFormatNames.h"
#include "server_client/AttributeHelpers.h"
#include "server_client/PropertyContainer.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

// A text attribute read in place ("" when the object or the attribute is
// missing): every resource of every listing is named, and copying each value
// (and again to lower its case) cost more than the naming itself.
std::string_view AttributeInPlace(const std::shared_ptr<const PropertyContainer>& object, std::string_view name) {
  return object ? object->getView(name) : std::string_view();
}

// Whether `text` lower-cased (ASCII only) is `lowerName`, which is lower case;
// the names of codecs, containers and profiles are matched so. In line: most
// names asked about differ in length from the attribute.
bool IsNamed(std::string_view text, std::string_view lowerName) {
  // `text` alone is lowered, so a `lowerName` containing a capital could never match.
  if (text.size() != lowerName.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerName[i]) return false;
  }
  return true;
}

bool StartsWithName(std::string_view text, std::string_view lowerPrefix) {
  // Used for codec families: "wmav2" and "wmapro" both start with "wma".
  return text.size() >= lowerPrefix.size() && IsNamed(text.substr(0, lowerPrefix.size()), lowerPrefix);
}

bool Contains(std::string_view text, std::string_view fragment) {
  // Compares byte for byte, without the case folding of IsNamed.
  return text.find(fragment) != std::string_view::npos;
}

bool IsMp4Family(std::string_view container) { return IsNamed(container, "mp4") || IsNamed(container, "mov"); }

// Both ends are excluded: 29 to 31 takes in 29.97 and 30 but not 29 itself.
bool IsOpenRange(float value, float low, float high) { return value > low && value < high; }

// About 30 or 60 frames per second: the NTSC rates.
bool IsNtscRate(float frameRate) { return IsOpenRange(frameRate, 29, 31) || IsOpenRange(frameRate, 59, 61); }

// About 25 or 50 frames per second: the PAL rates.
bool IsPalRate(float frameRate) { return IsOpenRange(frameRate, 24, 26) || IsOpenRange(frameRate, 49, 51); }

// The DTS name for an audio profile (any case): DTS-HD variants by profile.
std::string_view DtsName(std::string_view profile) {
  if (IsNamed(profile, "hra")) return "DTSHD_HRA";
  if (IsNamed(profile, "ma")) return "DTSHD_MA";
  if (IsNamed(profile, "lbr")) return "DTSHD_LBR";
  // An unknown or empty profile counts as plain DTS.
  return "DTS";
}

// The name of AAC in an MP4 container; "" for more than eight channels.
std::string_view AacIsoName(std::string_view profile, int32_t channels) {
  struct Row {
    std::string_view stereo;
    std::string_view surround;  // 3 to 6 channels
    std::string_view surround7;  // 7 or 8 channels
  };
  static constexpr Row kHeAacV2{"HEAACv2_L2_ISO", "HEAACv2_L2_MULT5_ISO", "HEAACv2_MULT7"};
  static constexpr Row kHeAac{"HEAAC_L2_ISO", "HEAAC_L2_MULT5_ISO", "HEAAC_MULT7"};
  static constexpr Row kAac{"AAC_ISO", "AAC_MULT5_ISO", "AAC_LTP_MULT7_ISO"};
  // "he-aacv2" has to be tested first because it also contains "he-aac"; the other way round,
  // version 2 would be named as version 1.
  const Row& row = Contains(profile, "he-aacv2") ? kHeAacV2 : Contains(profile, "he-aac") ? kHeAac : kAac;
  // The limits are inclusive and tested upwards. Plain AAC with 2 channels is AAC_ISO, with 6
  // AAC_MULT5_ISO, with 8 AAC_LTP_MULT7_ISO, and with 9 it has no name.
  if (channels <= 2) return row.stereo;
  if (channels <= 6) return row.surround;
  if (channels <= 8) return row.surround7;
  return {};
}

// The WMA name for a codec (any case) beginning with "wma"; "" for none.
std::string_view WmaName(std::string_view codec, int32_t bitrate, int32_t channels) {
  if (IsNamed(codec, "wmavoice")) return "WMABASE";
  // The limit belongs to the lower name: a bitrate of 192 is WMABASE, 193 is WMAFULL.
  if (IsNamed(codec, "wmav2")) return bitrate <= 192 ? "WMABASE" : "WMAFULL";
  if (IsNamed(codec, "wmapro")) return "WMAPRO";
  if (IsNamed(codec, "wmalsl")) return channels <= 2 ? "WMALSL" : "WMALSL_MULT5";
  return {};
}

// The WMV video part of VC-1 in ASF for a profile other than "advanced"
// (both in any case); "" for a simple or main profile at another level.
std::string_view WmvName(std::string_view profile, std::string_view level) {
  if (IsNamed(profile, "simple")) {
    if (IsNamed(level, "low")) return "WMVSPLL";
    if (IsNamed(level, "medium")) return "WMVSPML";
    return {};
  }
  if (IsNamed(profile, "main")) {
    if (IsNamed(level, "medium")) return "WMVMED";
    if (IsNamed(level, "high")) return "WMVHIGH";
    return {};
  }
  // Reached by profiles other than simple and main, an empty one included; the level plays no
  // part.
  return "WMVHIGH";
}

// The audio part of a WMV name for an audio codec (any case); "" for none.
std::string_view WmvAudioName(std::string_view codec) {
  if (IsNamed(codec, "wmapro")) return "PRO";
  if (IsNamed(codec, "wmav2") || IsNamed(codec, "wmav3")) return "FULL";
  if (IsNamed(codec, "wmavoice")) return "BASE";
  if (IsNamed(codec, "mp3")) return "MP3";
  return {};
}

// The VC-1 level part for a level of exactly "1" or "2"; "" otherwise.
std::string_view Vc1LevelName(std::string_view level) {
  if (level == "1") return "L1";
  if (level == "2") return "L2";
  return {};
}

}  // namespace

DlnaProfileRules::DlnaProfileRules(const MediaInformation& info) : info_(info) {}

// Adds one part to the name, with "_" before it unless the name is still empty. Names are built in
// the fixed buffer pnText_ and move to the string pnLong_ once they outgrow it. An empty part
// would leave a trailing "_" on a started name, so callers with an optional part test it first.
void DlnaProfileRules::appendPart(std::string_view part) {
  const bool separated = !pn().empty();
  // `separated` counts as one character: adding "MP4" to "AVC" needs 3 + 1 + 3 = 7.
  if (pnLong_.empty() && pnSize_ + separated + part.size() <= kPnRoom) {
    if (separated) pnText_[pnSize_++] = '_';
    part.copy(pnText_ + pnSize_, part.size());
    pnSize_ += part.size();
    return;
  }
  // Carries over what the buffer held. From then on pnLong_ is not empty, so later parts come here
  // too, however short.
  if (pnLong_.empty()) pnLong_.assign(pnText_, pnSize_);
  if (separated) pnLong_ += '_';
  pnLong_ += part;
}

void DlnaProfileRules::setPn(std::string_view name) {
  // Both stores must be reset: a pnLong_ left filled would keep appendPart from using the buffer
  // and would put the new name behind the old one.
  pnSize_ = 0;
  pnLong_.clear();
  appendPart(name);
}

void DlnaProfileRules::matchAudio() {
  // Clears the last match, so codecs without a branch below end with no name and no MIME type.
  setPn({});
  mime_ = {};
  const std::string_view codec = AttributeInPlace(info_.audioStream, "codec");
  const std::string_view container = AttributeInPlace(info_.part, "container");
  // The codec alone settles MP3, whatever the container. AAC needs an MP4 or AAC container and
  // stays unmatched in others.
  if (IsNamed(codec, "mp3")) {
    setPn("MP3");
    mime_ = "audio/mpeg";
  } else if (IsNamed(container, "mp4") && IsNamed(codec, "aac")) {
    // With more than eight channels the name is empty, yet the MIME type below is still set.
    setPn(
        AacIsoName(AttributeInPlace(info_.audioStream, "profile"), GetIntAttribute(info_.audioStream, "channels")));
    mime_ = "audio/mp4";
  } else if (IsNamed(container, "aac") && IsNamed(codec, "aac")) {
    setPn("AAC_ADTS");
    mime_ = "audio/vnd.dlna.adts";
  } else if (StartsWithName(codec, "wma")) {
    // A WMA codec that WmaName does not know likewise keeps the MIME type without a name.
    setPn(
        WmaName(codec, GetIntAttribute(info_.audioStream, "bitrate"), GetIntAttribute(info_.audioStream, "channels")));
    mime_ = "audio/x-ms-wma";
  } else if (StartsWithName(codec, "pcm")) {
    setPn("LPCM");
    mime_ = "audio/L16";
  } else if (IsNamed(codec, "ac3")) {
    setPn("AC3");
    mime_ = "audio/vnd.dolby.dd-raw";
  } else if (IsNamed(codec, "dca")) {
    const std::string_view profile = AttributeInPlace(info_.audioStream, "profile");
    // Name and MIME type depend on the same profile, so a DTS variant added to DtsName needs its
    // branch below as well.
    setPn(DtsName(profile));
    if (IsNamed(profile, "hra")) {
      mime_ = "audio/x-dts-hd-hra";
    } else if (IsNamed(profile, "ma")) {
      mime_ = "audio/x-dts-hd-ma";
    } else if (IsNamed(profile, "lbr")) {
      mime_ = "audio/x-dts-hd-lbr";
    } else {
      mime_ = "audio/x-dts";
    }
  }
}

// Names the video in three steps: check the container, let the codec's method append its parts,
// then add the transport stream suffix and choose the MIME type. H.264 high profile in a transport
// stream, 1920 wide at 29.97 frames with AC-3 and 188-byte packets, becomes
// AVC_TS_HP_HD_60_AC3_ISO.
void DlnaProfileRules::matchVideo() {
  setPn({});
  mime_ = {};
  const std::string_view container = AttributeInPlace(info_.part, "container");
  const std::string_view codec = AttributeInPlace(info_.videoStream, "codec");
  // The MIME choice at the end relies on this filter: its last branch takes whatever remains to be
  // ASF.
  if (!IsNamed(container, "mpeg") && !IsNamed(container, "mpegts") && !IsMp4Family(container) &&
      !IsNamed(container, "asf")) {
    return;
  }

  if (IsNamed(codec, "mpeg1video")) {
    // MPEG-1 gets no audio part.
    appendPart("MPEG1");
  } else if (IsNamed(codec, "mpeg2video")) {
    appendMpeg2VideoParts(container);
  } else if (IsMpeg4FamilyCodec(codec)) {
    appendMpeg4Part2Parts(container);
  } else if (IsNamed(codec, "h263")) {
    appendH263Parts(container);
  } else if (IsNamed(codec, "h264")) {
    appendAvcParts(container);
  } else if (IsNamed(codec, "vc1")) {
    appendVc1Parts(container);
  } else {
    // Leaves before the MIME type is chosen, so an unknown codec has neither name nor type.
    return;
  }

  // Must follow the codec's parts, because "ISO" and "T" close the name, after the audio.
  if (IsNamed(container, "mpegts")) {
    const int32_t packetLength = GetIntAttribute(info_.part, "packetLength");
    // Plain 188-byte packets are "ISO" with video/mpeg. Any other length takes the timestamped
    // MIME type, but "T" is added just for 192 bytes with a timestamp present.
    if (packetLength == 188) {
      appendPart("ISO");
      mime_ = "video/mpeg";
    } else {
      // 192-byte packets carry a timestamp ahead of each TS packet.
      if (packetLength == 192 && GetIntAttribute(info_.part, "timeStamp") != 0) appendPart("T");
      mime_ = "video/vnd.dlna.mpeg-tts";
    }
  } else if (IsMp4Family(container)) {
    mime_ = IsNamed(codec, "h263") ? "video/3gpp" : "video/mp4";
  } else if (IsNamed(container, "mpeg")) {
    mime_ = "video/mpeg";
  } else {
    mime_ = "video/x-ms-asf";
  }
}

void DlnaProfileRules::appendMpeg2VideoParts(std::string_view container) {
  appendPart("MPEG");
  const int32_t width = GetIntAttribute(info_.videoStream, "width");
  const int32_t height = GetIntAttribute(info_.videoStream, "height");
  const float frameRate = GetFloatAttribute(info_.videoStream, "frameRate");
  if (IsNamed(container, "mpeg")) {
    appendPart("PS");
    // Height or frame rate is enough for NTSC; everything else is PAL. A 480-line program stream
    // with AC-3 becomes MPEG_PS_NTSC_XAC3.
    appendPart(height == 240 || height == 480 || IsNtscRate(frameRate) ? "NTSC" : "PAL");
    appendAudioPart(kAc3 | kDts);
  } else if (IsNamed(container, "mpegts")) {
    appendPart("TS");
    if (width <= 720) {
      appendPart("SD");
      // Height decides the region before the frame rate does. If neither fits, the region part is
      // left out.
      if (height == 288 || height == 576) {
        appendPart("EU");
      } else if (height == 480) {
        appendPart("NA");
      } else if (IsPalRate(frameRate)) {
        appendPart("EU");
      }
      appendAudioPart(kAc3 | kDts | kMp2);
    } else {
      appendPart("HD");
      // Width 1440 is named by frame rate instead of region, and MP2 audio then uses the short
      // "L2". Other widths above 720 are "NA" at any rate, such as MPEG_TS_HD_NA_AC3.
      if (width == 1440) {
        if (IsNtscRate(frameRate)) {
          appendPart("60");
        } else if (IsPalRate(frameRate)) {
          appendPart("50");
        }
        appendAudioPart(kAc3 | kDts | kMp2 | kMp2ShortForm);
      } else {
        appendPart("NA");
        appendAudioPart(kAc3 | kDts | kMp2);
      }
    }
  } else {
    appendAudioPart(kAc3 | kDts);
  }
}

void DlnaProfileRules::appendMpeg4Part2Parts(std::string_view container) {
  appendPart("MPEG4");
  appendPart("P2");
  if (IsMp4Family(container)) {
    appendPart("MP4");
  } else if (IsNamed(container, "mpegts")) {
    appendPart("TS");
  } else if (IsNamed(container, "asf")) {
    appendPart("ASF");
  }
  const std::string_view profile = AttributeInPlace(info_.videoStream, "profile");
  if (IsNamed(profile, "sp")) {
    appendPart("SP");
    const std::string_view level = AttributeInPlace(info_.videoStream, "level");
    // Takes the first character of the level as a digit, and an empty level as 0: "3" gives 3.
    const int levelDigit = level.empty() ? 0 : level.front() - '0';
    // The width comes from the media, not the video stream. Simple profile, level "3", width 640
    // in MP4 with AAC LC gives MPEG4_P2_MP4_SP_L3_VGA_AAC_LC.
    if (GetIntAttribute(info_.media, "width") == 640 && levelDigit <= 3) {
      appendPart("L3_VGA");
    } else if (levelDigit == 6 && IsNamed(AttributeInPlace(info_.audioStream, "codec"), "aac")) {
      appendPart("L6");
    }
  } else if (IsNamed(profile, "asp")) {
    appendPart("ASP");
  } else if (IsNamed(profile, "core")) {
    appendPart("CO");
  }
  appendAudioPart(kAllAudioButMp2ShortForm);
}

void DlnaProfileRules::appendH263Parts(std::string_view container) {
  appendPart("MPEG4");
  appendPart("H263");
  if (IsMp4Family(container)) appendPart("MP4");
  // Profile and level are fixed here, not read from the stream. AAC is the one audio codec named
  // after them; with another the name ends at L10.
  appendPart("P3_L10");
  appendAudioPart(kAac);
}

void DlnaProfileRules::appendAvcParts(std::string_view container) {
  appendPart("AVC");
  if (IsMp4Family(container)) {
    appendPart("MP4");
  } else if (IsNamed(container, "mpegts")) {
    appendPart("TS");
  } else if (IsNamed(container, "mpeg")) {
    appendPart("PS");
  }
  const std::string_view profile = AttributeInPlace(info_.videoStream, "profile");
  if (IsNamed(profile, "baseline")) {
    appendPart("BL");
  } else if (IsNamed(profile, "main")) {
    appendPart("MP");
  } else if (IsNamed(profile, "high")) {
    appendPart("HP");
  }
  const int32_t width = GetIntAttribute(info_.videoStream, "width");
  const int32_t height = GetIntAttribute(info_.videoStream, "height");
  const float frameRate = GetFloatAttribute(info_.videoStream, "frameRate");
  // Standard definition carries "EU" or nothing; frame rate numbers belong to the HD names.
  if (width <= 720) {
    appendPart("SD");
    if (height == 288 || height == 576 || IsPalRate(frameRate)) appendPart("EU");
  } else {
    appendPart("HD");
    // The order matters where ranges overlap: 24.2 lies in the PAL range too and becomes "50",
    // while 23.976 and 24 reach the last test and become "24".
    if (IsNtscRate(frameRate)) {
      appendPart("60");
    } else if (IsPalRate(frameRate)) {
      appendPart("50");
    } else if (IsOpenRange(frameRate, 23.5f, 24.5f)) {
      appendPart("24");
    }
  }
  appendAudioPart(kAllAudioButMp2ShortForm);
}

void DlnaProfileRules::appendVc1Parts(std::string_view container) {
  const std::string_view rawAudioCodec = AttributeInPlace(info_.audioStream, "codec");
  const std::string_view profile = AttributeInPlace(info_.videoStream, "profile");
  const std::string_view level = AttributeInPlace(info_.videoStream, "level");

  // These are WMV names with audio words of their own, so this branch returns before
  // appendAudioPart. Main profile at high level with wmav2 gives WMVHIGH_FULL.
  if (IsNamed(container, "asf") && !IsNamed(profile, "advanced")) {
    // Without a WMV video part the audio part alone ("FULL", "PRO", ...)
    // would be no DLNA name at all, so such media stay unnamed.
    const std::string_view video = WmvName(profile, level);
    if (video.empty()) return;
    appendPart(video);
    const std::string_view audio = WmvAudioName(rawAudioCodec);
    if (!audio.empty()) appendPart(audio);
    return;
  }

  appendPart("VC1");
  const bool standardDefinition = GetIntAttribute(info_.videoStream, "width") <= 720;
  // Shared by the ASF and transport stream branches. Level "1" gives AP_L1; a level without a name
  // leaves AP alone.
  const auto appendAdvancedProfile = [this, &level] {
    appendPart("AP");
    const std::string_view levelPart = Vc1LevelName(level);
    if (!levelPart.empty()) appendPart(levelPart);
  };
  if (IsNamed(container, "asf")) {
    appendPart("ASF");
    appendAdvancedProfile();
  } else if (IsNamed(container, "mpeg")) {
    appendPart("PS");
    appendPart(standardDefinition ? "SD" : "HD");
  } else if (IsNamed(container, "mpegts")) {
    appendPart("TS");
    // With DTS audio the transport stream name gives the picture size, as in VC1_TS_HD_DTS; with
    // other audio it gives profile and level, as in VC1_TS_AP_L2_AC3.
    if (rawAudioCodec == "dca") {
      appendPart(standardDefinition ? "SD" : "HD");
    } else {
      appendAdvancedProfile();
    }
  }
  appendAudioPart(kAllAudioButMp2ShortForm);
}

// Appends the audio codec's part if `mask` allows it. A codec outside the mask, or one not listed,
// adds nothing, and the name stands without an audio part.
void DlnaProfileRules::appendAudioPart(uint32_t mask) {
  const std::string_view codec = AttributeInPlace(info_.audioStream, "codec");
  if (IsNamed(codec, "ac3")) {
    if (!(mask & kAc3)) return;
    // "XAC3" is reserved for MPEG-2 video in a program stream, so the container and the video
    // codec must both match.
    const bool programStreamMpeg2 = IsNamed(AttributeInPlace(info_.part, "container"), "mpeg") &&
                                    IsNamed(AttributeInPlace(info_.videoStream, "codec"), "mpeg2video");
    appendPart(programStreamMpeg2 ? "XAC3" : "AC3");
  } else if (IsNamed(codec, "dca")) {
    if (mask & kDts) appendPart(DtsName(AttributeInPlace(info_.audioStream, "profile")));
  } else if (IsNamed(codec, "aac")) {
    if (mask & kAac) appendAacAudioPart();
  } else if (IsNamed(codec, "mp3")) {
    if (mask & kMp3) appendPart("MPEG1_L3");
  } else if (IsNamed(codec, "mp2")) {
    if (!(mask & kMp2)) return;
    // The short form changes the spelling only; kMp2 must be set as well, or the return above is
    // taken.
    if (mask & kMp2ShortForm) {
      appendPart("L2");
    } else {
      appendPart(IsMpeg4FamilyCodec(AttributeInPlace(info_.videoStream, "codec")) ? "MPEG2_L2" : "MPEG1_L2");
    }
  } else if (StartsWithName(codec, "wma")) {
    if (mask & kWma) appendPart("WMA");
  } else if (StartsWithName(codec, "pcm")) {
    if (mask & kLpcm) appendPart("LPCM");
  }
}

void DlnaProfileRules::appendAacAudioPart() {
  const std::string_view profile = AttributeInPlace(info_.audioStream, "profile");
  const int32_t channels = GetIntAttribute(info_.audioStream, "channels");
  // Here surround means 5 or 6 channels; 7 and 8 are handled for LTP alone.
  const bool surround = channels == 5 || channels == 6;
  if (Contains(profile, "he-aac")) {
    appendPart(Contains(profile, "he-aacv2") ? "HEAACv2" : "HEAAC");
    // The sampling rate outranks the channels: at 24000 or below even 6 channels are "L2". At
    // 48000, 6 channels give HEAAC_MULT5 and 2 give HEAAC_L3.
    if (GetIntAttribute(info_.audioStream, "samplingRate") <= 24000) {
      appendPart("L2");
    } else {
      appendPart(surround ? "MULT5" : "L3");
    }
    return;
  }
  appendPart("AAC");
  // LC gets no channel part, so 6 channels are still AAC_LC. LTP with 8 channels is AAC_LTP_MULT7,
  // and another profile with 6 is AAC_MULT5.
  if (IsNamed(profile, "lc")) {
    appendPart("LC");
  } else if (IsNamed(profile, "ltp")) {
    appendPart("LTP");
    if (channels == 7 || channels == 8) appendPart("MULT7");
  } else if (surround) {
    appendPart("MULT5");
  }
}

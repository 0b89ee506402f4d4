#include "client_profiles/DlnaProfileRules.h"

#include <memory>

#include "foundation/media/MediaFormatNames.h"
#include "foundation/text/StringUtils.h"
#include "server_client/AttributeHelpers.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

// A text attribute lower-cased, for the whole-text comparisons that ignore case.
std::string LowerAttribute(const std::shared_ptr<const PropertyContainer>& object, std::string_view name) {
  return ToLower(GetAttribute(object, name));
}

bool Contains(std::string_view text, std::string_view fragment) {
  return text.find(fragment) != std::string_view::npos;
}

bool IsMp4Family(std::string_view container) { return container == "mp4" || container == "mov"; }

bool IsOpenRange(float value, float low, float high) { return value > low && value < high; }

// About 30 or 60 frames per second: the NTSC rates.
bool IsNtscRate(float frameRate) { return IsOpenRange(frameRate, 29, 31) || IsOpenRange(frameRate, 59, 61); }

// About 25 or 50 frames per second: the PAL rates.
bool IsPalRate(float frameRate) { return IsOpenRange(frameRate, 24, 26) || IsOpenRange(frameRate, 49, 51); }

// The DTS name for an audio profile (lower-cased): DTS-HD variants by profile.
std::string_view DtsName(std::string_view profile) {
  if (profile == "hra") return "DTSHD_HRA";
  if (profile == "ma") return "DTSHD_MA";
  if (profile == "lbr") return "DTSHD_LBR";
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
  const Row& row = Contains(profile, "he-aacv2") ? kHeAacV2 : Contains(profile, "he-aac") ? kHeAac : kAac;
  if (channels <= 2) return row.stereo;
  if (channels <= 6) return row.surround;
  if (channels <= 8) return row.surround7;
  return {};
}

// The WMA name for a lower-cased codec beginning with "wma"; "" for none.
std::string_view WmaName(std::string_view codec, int32_t bitrate, int32_t channels) {
  if (codec == "wmavoice") return "WMABASE";
  if (codec == "wmav2") return bitrate <= 192 ? "WMABASE" : "WMAFULL";
  if (codec == "wmapro") return "WMAPRO";
  if (codec == "wmalsl") return channels <= 2 ? "WMALSL" : "WMALSL_MULT5";
  return {};
}

// The WMV video part of VC-1 in ASF for a profile other than "advanced"
// (both lower-cased); "" for a simple or main profile at another level.
std::string_view WmvName(std::string_view profile, std::string_view level) {
  if (profile == "simple") {
    if (level == "low") return "WMVSPLL";
    if (level == "medium") return "WMVSPML";
    return {};
  }
  if (profile == "main") {
    if (level == "medium") return "WMVMED";
    if (level == "high") return "WMVHIGH";
    return {};
  }
  return "WMVHIGH";
}

// The audio part of a WMV name for a lower-cased audio codec; "" for none.
std::string_view WmvAudioName(std::string_view codec) {
  if (codec == "wmapro") return "PRO";
  if (codec == "wmav2" || codec == "wmav3") return "FULL";
  if (codec == "wmavoice") return "BASE";
  if (codec == "mp3") return "MP3";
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

void DlnaProfileRules::appendPart(std::string_view part) {
  if (!pn_.empty()) pn_ += '_';
  pn_ += part;
}

void DlnaProfileRules::matchAudio() {
  pn_.clear();
  mime_.clear();
  const std::string codec = LowerAttribute(info_.audioStream, "codec");
  const std::string container = LowerAttribute(info_.part, "container");
  if (codec == "mp3") {
    pn_ = "MP3";
    mime_ = "audio/mpeg";
  } else if (container == "mp4" && codec == "aac") {
    pn_ = AacIsoName(GetAttribute(info_.audioStream, "profile"), GetIntAttribute(info_.audioStream, "channels"));
    mime_ = "audio/mp4";
  } else if (container == "aac" && codec == "aac") {
    pn_ = "AAC_ADTS";
    mime_ = "audio/vnd.dlna.adts";
  } else if (codec.starts_with("wma")) {
    pn_ = WmaName(codec, GetIntAttribute(info_.audioStream, "bitrate"), GetIntAttribute(info_.audioStream, "channels"));
    mime_ = "audio/x-ms-wma";
  } else if (codec.starts_with("pcm")) {
    pn_ = "LPCM";
    mime_ = "audio/L16";
  } else if (codec == "ac3") {
    pn_ = "AC3";
    mime_ = "audio/vnd.dolby.dd-raw";
  } else if (codec == "dca") {
    const std::string profile = LowerAttribute(info_.audioStream, "profile");
    pn_ = DtsName(profile);
    if (profile == "hra") {
      mime_ = "audio/x-dts-hd-hra";
    } else if (profile == "ma") {
      mime_ = "audio/x-dts-hd-ma";
    } else if (profile == "lbr") {
      mime_ = "audio/x-dts-hd-lbr";
    } else {
      mime_ = "audio/x-dts";
    }
  }
}

void DlnaProfileRules::matchVideo() {
  pn_.clear();
  mime_.clear();
  const std::string container = LowerAttribute(info_.part, "container");
  const std::string codec = LowerAttribute(info_.videoStream, "codec");
  if (container != "mpeg" && container != "mpegts" && !IsMp4Family(container) && container != "asf") return;

  if (codec == "mpeg1video") {
    appendPart("MPEG1");
  } else if (codec == "mpeg2video") {
    appendMpeg2VideoParts(container);
  } else if (IsMpeg4FamilyCodec(codec)) {
    appendMpeg4Part2Parts(container);
  } else if (codec == "h263") {
    appendH263Parts(container);
  } else if (codec == "h264") {
    appendAvcParts(container);
  } else if (codec == "vc1") {
    appendVc1Parts(container);
  } else {
    return;
  }

  if (container == "mpegts") {
    const int32_t packetLength = GetIntAttribute(info_.part, "packetLength");
    if (packetLength == 188) {
      appendPart("ISO");
      mime_ = "video/mpeg";
    } else {
      // 192-byte packets carry a timestamp ahead of each TS packet.
      if (packetLength == 192 && GetIntAttribute(info_.part, "timeStamp") != 0) appendPart("T");
      mime_ = "video/vnd.dlna.mpeg-tts";
    }
  } else if (IsMp4Family(container)) {
    mime_ = codec == "h263" ? "video/3gpp" : "video/mp4";
  } else if (container == "mpeg") {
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
  if (container == "mpeg") {
    appendPart("PS");
    appendPart(height == 240 || height == 480 || IsNtscRate(frameRate) ? "NTSC" : "PAL");
    appendAudioPart(kAc3 | kDts);
  } else if (container == "mpegts") {
    appendPart("TS");
    if (width <= 720) {
      appendPart("SD");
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
  } else if (container == "mpegts") {
    appendPart("TS");
  } else if (container == "asf") {
    appendPart("ASF");
  }
  const std::string profile = LowerAttribute(info_.videoStream, "profile");
  if (profile == "sp") {
    appendPart("SP");
    const std::string level = GetAttribute(info_.videoStream, "level");
    const int levelDigit = level.empty() ? 0 : level.front() - '0';
    if (GetIntAttribute(info_.media, "width") == 640 && levelDigit <= 3) {
      appendPart("L3_VGA");
    } else if (levelDigit == 6 && LowerAttribute(info_.audioStream, "codec") == "aac") {
      appendPart("L6");
    }
  } else if (profile == "asp") {
    appendPart("ASP");
  } else if (profile == "core") {
    appendPart("CO");
  }
  appendAudioPart(kAllAudioButMp2ShortForm);
}

void DlnaProfileRules::appendH263Parts(std::string_view container) {
  appendPart("MPEG4");
  appendPart("H263");
  if (IsMp4Family(container)) appendPart("MP4");
  appendPart("P3_L10");
  appendAudioPart(kAac);
}

void DlnaProfileRules::appendAvcParts(std::string_view container) {
  appendPart("AVC");
  if (IsMp4Family(container)) {
    appendPart("MP4");
  } else if (container == "mpegts") {
    appendPart("TS");
  } else if (container == "mpeg") {
    appendPart("PS");
  }
  const std::string profile = LowerAttribute(info_.videoStream, "profile");
  if (profile == "baseline") {
    appendPart("BL");
  } else if (profile == "main") {
    appendPart("MP");
  } else if (profile == "high") {
    appendPart("HP");
  }
  const int32_t width = GetIntAttribute(info_.videoStream, "width");
  const int32_t height = GetIntAttribute(info_.videoStream, "height");
  const float frameRate = GetFloatAttribute(info_.videoStream, "frameRate");
  if (width <= 720) {
    appendPart("SD");
    if (height == 288 || height == 576 || IsPalRate(frameRate)) appendPart("EU");
  } else {
    appendPart("HD");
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
  const std::string rawAudioCodec = GetAttribute(info_.audioStream, "codec");
  const std::string profile = LowerAttribute(info_.videoStream, "profile");
  const std::string level = LowerAttribute(info_.videoStream, "level");

  if (container == "asf" && profile != "advanced") {
    // Without a WMV video part the audio part alone ("FULL", "PRO", ...)
    // would be no DLNA name at all, so such media stay unnamed.
    const std::string_view video = WmvName(profile, level);
    if (video.empty()) return;
    appendPart(video);
    const std::string_view audio = WmvAudioName(ToLower(rawAudioCodec));
    if (!audio.empty()) appendPart(audio);
    return;
  }

  appendPart("VC1");
  const bool standardDefinition = GetIntAttribute(info_.videoStream, "width") <= 720;
  const auto appendAdvancedProfile = [this, &level] {
    appendPart("AP");
    const std::string_view levelPart = Vc1LevelName(level);
    if (!levelPart.empty()) appendPart(levelPart);
  };
  if (container == "asf") {
    appendPart("ASF");
    appendAdvancedProfile();
  } else if (container == "mpeg") {
    appendPart("PS");
    appendPart(standardDefinition ? "SD" : "HD");
  } else if (container == "mpegts") {
    appendPart("TS");
    if (rawAudioCodec == "dca") {
      appendPart(standardDefinition ? "SD" : "HD");
    } else {
      appendAdvancedProfile();
    }
  }
  appendAudioPart(kAllAudioButMp2ShortForm);
}

void DlnaProfileRules::appendAudioPart(uint32_t mask) {
  const std::string codec = LowerAttribute(info_.audioStream, "codec");
  if (codec == "ac3") {
    if (!(mask & kAc3)) return;
    const bool programStreamMpeg2 = LowerAttribute(info_.part, "container") == "mpeg" &&
                                    LowerAttribute(info_.videoStream, "codec") == "mpeg2video";
    appendPart(programStreamMpeg2 ? "XAC3" : "AC3");
  } else if (codec == "dca") {
    if (mask & kDts) appendPart(DtsName(LowerAttribute(info_.audioStream, "profile")));
  } else if (codec == "aac") {
    if (mask & kAac) appendAacAudioPart();
  } else if (codec == "mp3") {
    if (mask & kMp3) appendPart("MPEG1_L3");
  } else if (codec == "mp2") {
    if (!(mask & kMp2)) return;
    if (mask & kMp2ShortForm) {
      appendPart("L2");
    } else {
      appendPart(IsMpeg4FamilyCodec(GetAttribute(info_.videoStream, "codec")) ? "MPEG2_L2" : "MPEG1_L2");
    }
  } else if (codec.starts_with("wma")) {
    if (mask & kWma) appendPart("WMA");
  } else if (codec.starts_with("pcm")) {
    if (mask & kLpcm) appendPart("LPCM");
  }
}

void DlnaProfileRules::appendAacAudioPart() {
  const std::string profile = GetAttribute(info_.audioStream, "profile");
  const int32_t channels = GetIntAttribute(info_.audioStream, "channels");
  const bool surround = channels == 5 || channels == 6;
  if (Contains(profile, "he-aac")) {
    appendPart(Contains(profile, "he-aacv2") ? "HEAACv2" : "HEAAC");
    if (GetIntAttribute(info_.audioStream, "samplingRate") <= 24000) {
      appendPart("L2");
    } else {
      appendPart(surround ? "MULT5" : "L3");
    }
    return;
  }
  appendPart("AAC");
  const std::string lowerProfile = ToLower(profile);
  if (lowerProfile == "lc") {
    appendPart("LC");
  } else if (lowerProfile == "ltp") {
    appendPart("LTP");
    if (channels == 7 || channels == 8) appendPart("MULT7");
  } else if (surround) {
    appendPart("MULT5");
  }
}

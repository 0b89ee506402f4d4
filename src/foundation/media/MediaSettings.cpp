/*
 * Writes a client's media wishes as attributes, leaving out each field that holds its "not set"
 * value. WriteExtraAttributes forwards to SerializeAttributes, which tests the fields one by one
 * in a fixed order and turns subtitle modes into names through SubtitleModeName.
 */
#include "foundation/media/MediaSettings.h"

#include <array>
#include <string_view>

namespace {

// Indexed by the kSubtitles constants, 0 to 5, so the order here must follow theirs.
// kSubtitlesNotSet is 6, one past the end, and has no name.
constexpr std::array<std::string_view, 6> kSubtitleModeNames = {"auto",     "burn",     "none",
                                                                "sidecar",  "embedded", "segmented"};

}  // namespace

MediaSettings::MediaSettings() = default;

MediaSettings::~MediaSettings() = default;

std::string MediaSettings::ElementName() const { return "MediaSettings"; }

void MediaSettings::WriteExtraAttributes(ElementWriter& writer) const { SerializeAttributes(writer); }

void MediaSettings::SerializeAttributes(ElementWriter& writer) const {
  const auto write = [&](std::string_view name, SerializableValue value) {
    WriteAttribute(writer, name, value, true);
  };
  // Flags that default to true are written only when false, and the others only when true, so a
  // missing flag stands for its default.
  if (!directPlay) write("directPlay", false);
  if (!directStream) write("directStream", false);
  if (!directStreamAudio) write("directStreamAudio", false);
  if (autoAdjustQuality) write("autoAdjustQuality", true);
  if (videoQuality != kQualityNotSet) write("videoQuality", videoQuality);
  // One field feeds two attributes: 4000 is written as both videoBitrate and maxVideoBitrate.
  if (videoBitrate != kUnlimitedBitrate) {
    write("videoBitrate", videoBitrate);
    write("maxVideoBitrate", videoBitrate);
  }
  if (musicBitrate != kUnlimitedBitrate) write("musicBitrate", musicBitrate);
  if (peakBitrate != kUnlimitedBitrate) write("peakBitrate", peakBitrate);
  if (photoQuality != kQualityNotSet) write("photoQuality", photoQuality);
  // The default is kSubtitlesAuto (0), not the "not set" value 6, so an untouched object still
  // writes "auto" here and 0 for advancedSubtitles below.
  if (subtitles != kSubtitlesNotSet) write("subtitles", SubtitleModeName(subtitles));
  if (advancedSubtitles != kAdvancedSubtitlesNotSet) write("advancedSubtitles", advancedSubtitles);
  if (autoAdjustSubtitle) write("autoAdjustSubtitle", true);
  if (normalizeLoudness) write("normalizeLoudness", true);
  if (boostDialog) write("boostDialog", true);
  if (videoResolution.isValid()) write("videoResolution", videoResolution.toString());
  if (photoResolution.isValid()) write("photoResolution", photoResolution.toString());
  if (audioChannelCount > 0) write("audioChannelCount", audioChannelCount);
  // Here 100 is the value left out, so a size of 0 is written, unlike a channel count of 0.
  if (subtitleSize != 100) write("subtitleSize", subtitleSize);
  if (audioBoost != 100) write("audioBoost", audioBoost);
  if (secondsPerSegment > 0) write("secondsPerSegment", secondsPerSegment);
  if (disableResolutionRotation) write("disableResolutionRotation", true);
}

std::string SubtitleModeName(int32_t mode) {
  if (mode < 0 || mode >= static_cast<int32_t>(kSubtitleModeNames.size())) return {};
  return std::string(kSubtitleModeNames[static_cast<size_t>(mode)]);
}

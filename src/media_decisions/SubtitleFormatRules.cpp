/*
 * Judges by format names alone whether a subtitle can be delivered in a container. Early returns
 * settle special sources first, then one effective format, the source's own or the target's, is
 * tested against the container's list. The image test also sets the bandwidth figure.
 */
#include "media_decisions/SubtitleFormatRules.h"

#include <string>

#include "foundation/text/StringUtils.h"
#include "media_decisions/MediaStreamDecisionInfo.h"

bool IsImageSubtitleFormat(std::string_view format) {
  static constexpr std::string_view kImages[] = {"vobsub", "pgs", "dvb_subtitle", "dvb_teletext", "sup", "idx"};
  return IsOneOf(format, kImages);
}

bool IsMovTextFamily(std::string_view format) {
  for (const std::string_view member : {"mov_text", "tx3g", "ttxt", "text"}) {
    if (EqualsIgnoringAsciiCase(format, member)) return true;
  }
  return false;
}

bool SubtitleFormatFitsContainer(std::string_view source, std::string_view container, std::string_view target,
                                 int32_t advancedSubtitles, bool embeddedInVideo) {
  if (source.empty()) return target == "*";
  // Container and `advancedSubtitles` play no part here: source "srt" fits only target
  // "srt_embedded".
  if (embeddedInVideo) return target == std::string(source) + "_embedded";
  if (advancedSubtitles != 1 && (source == "ass" || source == "ssa")) return false;
  const bool direct = target == source || target == "*";
  const std::string_view effective = direct ? source : target;
  // Text and images don't convert into each other: "srt" to "vobsub" stops here, while a direct
  // delivery compares the source with itself and passes.
  if (IsImageSubtitleFormat(source) != IsImageSubtitleFormat(effective)) return false;
  if (!direct) {
    static constexpr std::string_view kConvertible[] = {"ass", "vobsub", "ssa", "srt", "webvtt", "xsub"};
    if (!IsOneOf(target, kConvertible) && !IsMovTextFamily(target)) return false;
  }
  if (container == "mp4" || container == "mov") {
    return IsMovTextFamily(effective) || effective == "eia_608" || effective == "vobsub";
  }
  if (container == "mkv") {
    static constexpr std::string_view kMatroska[] = {"webvtt", "srt", "text", "ass", "ssa",
                                                     "hdmv_text_subtitle", "dvb_subtitle", "vobsub", "pgs"};
    return IsOneOf(effective, kMatroska);
  }
  // Neither is a conversion target above, so the source must already be in that format.
  if (container == "mpegts") return effective == "dvb_subtitle" || effective == "dvb_teletext";
  // Any other container must bear the format's name: "srt" as "*" fits container "srt".
  return effective == container;
}

int32_t SubtitleBandwidth(const MediaStreamDecisionInfo& decision) {
  return IsImageSubtitleFormat(decision.encoder) ? 128 : 1;
}

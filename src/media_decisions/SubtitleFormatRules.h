// Which subtitle formats are images, which belong to the mov_text family and
// whether a subtitle format can go into a container. No state; any thread.
#pragma once

#include <cstdint>
#include <string_view>

struct MediaStreamDecisionInfo;

// "vobsub", "pgs", "dvb_subtitle", "dvb_teletext", "sup", "idx".
bool IsImageSubtitleFormat(std::string_view format);
// "mov_text", "tx3g", "ttxt", "text", ignoring case.
bool IsMovTextFamily(std::string_view format);
// Whether a subtitle of `sourceFormat` can be delivered as `targetFormat`
// ("*" for "as it is") inside `container`; `advancedSubtitles` 1 allows
// "ass"/"ssa", `embeddedInVideo` asks for "<source>_embedded".
bool SubtitleFormatFitsContainer(std::string_view sourceFormat, std::string_view container,
                                 std::string_view targetFormat, int32_t advancedSubtitles, bool embeddedInVideo);
// 128 when the decision's encoder is an image subtitle format, else 1.
int32_t SubtitleBandwidth(const MediaStreamDecisionInfo& decision);

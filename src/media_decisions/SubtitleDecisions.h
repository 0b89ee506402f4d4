// The subtitle rules of the media decisions: the direct-play analysis of a
// part's subtitle streams and the choice of the subtitle format a converted
// or delivered subtitle takes. The per-stream delivery decisions are members
// of MediaDecisionContext.
//
// Threading: no state of their own; they read the context's profile and
// settings and may run on many threads at once.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "client_profiles/DecisionReason.h"
#include "media_decisions/AudioVideoProfile.h"

struct MediaDecisionContext;
class TarnMedia;
class TarnPart;
class TarnStream;

// The direct-play analysis of `subtitleStreams` (the part's subtitle
// streams, in order) when the part is played with `videoCodec` and
// `audioCodec` ("" when the part has no audio) in `container` over
// `protocol`. Stores a refusal in `directPlayReason` (first reason wins) when
// a subtitle keeps the part from playing directly, and sets `burn` (never
// clears it) when a selected subtitle can reach the client only burned into
// the video. `burningAllowed`: the subtitles mode is auto or burn.
// `combinationPlayable`: the client plays the video and audio codecs
// together. `selectedStreamsOnly`: unselected streams do not count.
void DecideSubtitleStreams(const MediaDecisionContext& context, const std::shared_ptr<TarnMedia>& media,
                           const std::shared_ptr<TarnPart>& part,
                           const std::vector<std::shared_ptr<TarnStream>>& subtitleStreams, std::string_view protocol,
                           std::string_view container, std::string_view videoCodec, std::string_view audioCodec,
                           bool burningAllowed, bool combinationPlayable, bool selectedStreamsOnly,
                           DecisionReason& directPlayReason, bool& burn);

// The format `stream` takes inside the converted video of the client's
// video conversion target (the context's forced target when it accepts the
// part): the first fitting container and subtitle codec of the target,
// taken over by a later "ass" or by the stream's own format or "*" (then the
// stream's format). Empty when there is no target or nothing fits.
std::shared_ptr<AudioVideoProfile> ChooseEmbeddedSubtitleTarget(const MediaDecisionContext& context,
                                                                const std::shared_ptr<TarnMedia>& media,
                                                                const std::shared_ptr<TarnPart>& part,
                                                                const std::shared_ptr<TarnStream>& stream);

// The format `stream` takes when sent beside the media over `protocol`: the
// first fitting container and subtitle codec of the client's subtitle
// conversion target, taken over by a later "ass". Empty when there is no
// target or nothing fits.
std::shared_ptr<AudioVideoProfile> ChooseSubtitleDeliveryTarget(const MediaDecisionContext& context,
                                                                const std::shared_ptr<TarnMedia>& media,
                                                                const std::shared_ptr<TarnPart>& part,
                                                                const std::shared_ptr<TarnStream>& stream,
                                                                std::string_view protocol);

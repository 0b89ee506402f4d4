// The decision on one media version of an item: its parts checked for
// consistency, then, part by part, why direct play is refused and why a
// conversion is refused, each part handed on to the transcode target
// decision.
//
// Threading: runs on the caller's thread; reads the context's item, profile
// and settings, changes nothing shared.
#pragma once

#include <memory>

#include "media_decisions/MediaDecisionContext.h"
#include "media_decisions/MediaItemDecisionInfo.h"

class TarnMedia;

// The decision on `media` (a media version of the context's item) with one
// part decision per part, or, for a media marked deleted, one refused part
// decision for its first part (both reasons "File is missing"). Empty when
// the version cannot be decided: a proxy media (proxyType 42) not asked for,
// parts whose streams do not match, a video part with neither video nor
// audio, a track part without audio, or a part no decision can be made for
// (each logged at ERROR where it is a fault of the media).
std::shared_ptr<MediaItemDecisionInfo> DecideMediaItem(const MediaDecisionContext& context,
                                                       const std::shared_ptr<TarnMedia>& media);

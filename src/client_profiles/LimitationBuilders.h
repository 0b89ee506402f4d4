// A client's media settings turned into profile limitations, so that the
// media decisions treat the user's quality choices exactly like profile rules.
// Each builder appends at the end of a list its caller owns and adds nothing
// for a setting that is not set.
#pragma once

#include <cstdint>

#include "client_profiles/ProfileLimitation.h"
#include "foundation/media/Resolution.h"

class MediaSettings;

// "width" at most the width, then "height" at most the height, both in
// `scope`; nothing unless both sides are above 0.
void AddResolutionLimitations(uint32_t scope, const Resolution& resolution, ProfileLimitationList& list);
// Audio "channels" at most `channels`, when above 0.
void AddChannelsLimitation(int32_t channels, ProfileLimitationList& list);
// Audio "samplingRate" at most `rate`, when above 0.
void AddSamplingRateLimitation(int32_t rate, ProfileLimitationList& list);
// The video resolution; video "bitrate" at most the smaller of the video and
// peak bitrates (code 3001) when either is set; then the audio channel count
// and sampling-rate limit.
void AddVideoSettingLimitations(const MediaSettings& settings, ProfileLimitationList& list);
// Audio "bitrate" at most the smaller of 1.5 times the music bitrate (when
// set) and the peak bitrate (when set); then the audio channel count and
// sampling-rate limit.
void AddMusicSettingLimitations(const MediaSettings& settings, ProfileLimitationList& list);

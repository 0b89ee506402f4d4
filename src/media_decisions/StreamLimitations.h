// Gathering the client-profile rules that bear on one property of one kind of
// output stream, selecting those that apply to a value, and moving an integer
// value into the bounds they set. The value clamps of the stream decisions
// (width, height, bitrate, channels, sample rate...) are built on these.
//
// Threading: pure functions over read-only profile data; any thread. The only
// side effect is logging.
#pragma once

#include <cstdint>
#include <string_view>

#include "client_profiles/LimitationScope.h"
#include "client_profiles/ProfileLimitation.h"
#include "media_decisions/BorrowedLimitations.h"

class PropertyContainer;

// Appends to `out`, in this order, the rules of the codec profile of `codec`,
// the container profile of `container`, the target codec profile of `codec`,
// the protocol profile of `scope.protocol` and `scope.extraLimitations` whose
// scope equals `streamScope`, whose property equals `property` ignoring case
// and whose operator shares a bit with `operatorMask`. Which maps are
// consulted follows `scope.mediaKind` (3 photo containers only; 2 music
// codecs, music containers and the target's audio codecs; 1 video containers
// with, by `streamScope`, subtitle codecs (8), video-audio codecs and the
// target's audio codecs (4) or video codecs and the target's video codecs;
// other kinds none). A name is looked up exactly, else under "*". Missing
// profiles or entries contribute nothing.
void CollectStreamLimitations(const LimitationScope& scope, uint32_t streamScope, int32_t operatorMask,
                              std::string_view container, std::string_view codec, std::string_view property,
                              ProfileLimitationList& out);

// Every rule CollectStreamLimitations would gather for `streamScope`,
// `container` and `codec`, whatever its property or operator, in its order:
// for LimitationScope::gathered, so that adjusting several values of one
// stream looks the profile records up once.
GatheredLimitationList GatherStreamRules(const LimitationScope& scope, uint32_t streamScope,
                                         std::string_view container, std::string_view codec);

// Appends to `out` those of the rules CollectStreamLimitations gathers that
// apply to `value` (LimitationApplies with forTranscode from the scope,
// forDirectPlay when the scope has no target profile, and no title, so
// nothing is logged about the item).
void ApplicableStreamLimitations(const LimitationScope& scope, uint32_t streamScope, int32_t operatorMask,
                                 std::string_view container, std::string_view codec, std::string_view property,
                                 std::string_view value, ProfileLimitationList& out);
// The same rules, borrowed (see BorrowedLimitationList).
void ApplicableStreamLimitations(const LimitationScope& scope, uint32_t streamScope, int32_t operatorMask,
                                 std::string_view container, std::string_view codec, std::string_view property,
                                 std::string_view value, BorrowedLimitationList& out);

// Moves `value` into the bounds the rules set, in list order. A Match list
// picks the smallest listed value not below the value (the largest when all
// are below, or always when `clamp` is clear); an UpperBound or LowerBound
// moves the value unless `clamp` is set and it already lies inside; once a
// rule stores a value, `clamp` holds for the rest. Rules only for
// conversions or only for direct play are skipped unless that flag is set.
// A rule value that is not an integer logs an ERROR and ends the operation,
// keeping what earlier rules did.
void ClampToLimitations(const ProfileLimitationList& limitations, int32_t& value, bool clamp, bool forTranscode,
                        bool forDirectPlay);

// Clamps `value` (with `clamp` set) by the rules of `property` for
// `scopeMask` that apply to its decimal text. True when at least one such
// rule was found.
bool ClampIntByLimitations(const LimitationScope& scope, uint32_t scopeMask, std::string_view container,
                           std::string_view codec, std::string_view property, int32_t& value);

// `value` becomes `object`'s attribute named `property` read as an integer
// (0 when absent), clamped by the rules of that property that apply to the
// attribute's text; the rules move a value that was read only within their
// bounds (`clamp` set) and set one that was not outright. An attribute that
// is not an integer logs an ERROR "CPLE: failed to cast media value".
void ClampAttributeByLimitations(const LimitationScope& scope, uint32_t scopeMask, const PropertyContainer& object,
                                 std::string_view container, std::string_view codec, std::string_view property,
                                 int32_t& value);

// Applies the audio-scope rules of `property` whose operator shares a bit
// with `operatorMask` (6 upper bounds, 24 lower bounds), without a value
// test and with `clamp` clear: the first rule sets `value` outright (a Match
// list its largest entry), later ones only move it inward. True when at least
// one such rule was found.
bool ClampChannelsByLimitations(const LimitationScope& scope, int32_t operatorMask, std::string_view container,
                                std::string_view codec, std::string_view property, int32_t& value);

// The rules ClampChannelsByLimitations gathers with the upper-bound and with
// the lower-bound operators, gathered in one pass; ClampChannelsToRules then
// applies each list as that function would.
void CollectChannelBoundRules(const LimitationScope& scope, std::string_view container, std::string_view codec,
                              std::string_view property, BorrowedLimitationList& upperBounds,
                              BorrowedLimitationList& lowerBounds);
bool ClampChannelsToRules(const LimitationScope& scope, const BorrowedLimitationList& rules, int32_t& value);

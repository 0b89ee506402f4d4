// Moving a real number (a frame rate) into the bounds that client-profile
// rules set, the way ClampToLimitations (StreamLimitations.h) moves an
// integer.
//
// Threading: pure functions over read-only rules; any thread.
#pragma once

#include <string_view>

#include "client_profiles/ProfileLimitation.h"
#include "media_decisions/BorrowedLimitations.h"

// Reads `text` as a finite decimal real number, all of it; false (with
// `out` unchanged) otherwise.
bool ParseRealNumber(std::string_view text, double& out);

// ClampToLimitations for a real `value`: rules only for conversions or only
// for direct play are skipped unless that flag is set; a Match list picks the
// smallest listed value not below the value (the largest when all are below,
// or always when `clamp` is clear), a single Match value is taken as it is;
// an UpperBound or LowerBound moves the value unless `clamp` is set and it
// already lies inside; once a rule stores a value, `clamp` holds for the
// rest; NotMatch changes nothing. A rule value that is not a number logs an
// ERROR and ends the operation, keeping what earlier rules did.
void ClampRealToLimitations(const ProfileLimitationList& limitations, double& value, bool clamp, bool forTranscode,
                            bool forDirectPlay);
// The same over rules borrowed from the profile.
void ClampRealToBorrowedLimitations(const BorrowedLimitationList& limitations, double& value, bool clamp,
                                    bool forTranscode, bool forDirectPlay);

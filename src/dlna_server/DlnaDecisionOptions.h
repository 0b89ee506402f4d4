// What the DLNA server asks of the decision engine, for a listing and for
// serving alike: the best media version, its first part, no requests to
// resolve indirect media, hardware encoding allowed.
#pragma once

#include "media_decisions/MediaDecisionOptions.h"

MediaDecisionOptions DlnaDecisionOptions();

// Limitation rules gathered for one value adjustment, borrowed from the
// profile (which outlives the adjustment): no reference counts touched, and
// no allocation for the few rules one property has.
#pragma once

#include <boost/container/small_vector.hpp>

struct ProfileLimitation;

using BorrowedLimitationList = boost::container::small_vector<const ProfileLimitation*, 8>;

// Every rule of one kind of stream for one container and codec, whatever
// its property: those of the codec, the target's codec and the settings
// together, more than one property has.
using GatheredLimitationList = boost::container::small_vector<const ProfileLimitation*, 16>;

// Limitation rules gathered for one value adjustment, borrowed from the
// profile (which outlives the adjustment): no reference counts touched, and
// no allocation for the few rules one property has.
#pragma once

#include <boost/container/small_vector.hpp>

struct ProfileLimitation;

using BorrowedLimitationList = boost::container::small_vector<const ProfileLimitation*, 8>;

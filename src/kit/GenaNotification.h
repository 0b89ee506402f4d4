// One event notification as the event sender sends it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One NOTIFY to send: to the subscriber's callbacks, with its SEQ and the
// property set.
struct GenaNotification {
  std::string sid;
  std::vector<std::string> callbacks;  // http URLs, tried in order
  uint32_t seq = 0;
  std::string body;
};

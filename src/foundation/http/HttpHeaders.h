// Request and response headers: an ordered list of (name, value) pairs in the
// order they are sent or were received; a name may repeat.
#pragma once

#include <string>
#include <utility>
#include <vector>

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// One direct-play or conversion-target entry of a client profile: a delivery
// protocol with the containers and codecs the client accepts over it.
#pragma once

#include <string>
#include <vector>

struct AudioVideoProfileEntry {
  // "http" when the profile file names none.
  std::string protocol = "http";
  // "*" in a list matches any name where the query honours it.
  std::vector<std::string> containers;
  std::vector<std::string> videoCodecs;
  std::vector<std::string> audioCodecs;
  std::vector<std::string> subtitleCodecs;
};

// Text helpers the request routing uses beside the standard string.
//
// Threading: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class NPT_String {
 public:
  // The parts of `text` between occurrences of `separator`, empty parts kept
  // ("a//b" by "/" gives "a", "", "b"; "" gives one empty part). An empty
  // separator gives the whole text as one part.
  static std::vector<std::string> Split(std::string_view text, std::string_view separator);
};

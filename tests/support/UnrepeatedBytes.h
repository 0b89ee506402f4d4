// Test bodies whose bytes differ from their neighbours at every distance a
// piece of a transfer could have, so that a lost, doubled or reordered piece
// shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline std::string UnrepeatedBytes(std::size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state);
  }
  return bytes;
}

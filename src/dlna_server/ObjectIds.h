// The short, stable names that DLNA clients hold for main-server objects:
// object ids (what Browse hands out) and short keys (what "/proxy/" paths
// carry). Both are digests of what they stand for, so the same object gets
// the same name on every Browse and after every restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct ServerConnection;

// The first 20 lower-case hex digits of the SHA-1 of `key` followed directly
// by the server's machine identifier; when `partCount` is above 1, "-" and
// `partIndex` + 1 are appended ("3f2a...-2" for the second of two parts).
std::string MakeObjectId(const ServerConnection& server, std::string_view key, int32_t partIndex, int32_t partCount);
// The same written over `id`, in the room it has.
void AssignObjectId(std::string& id, const ServerConnection& server, std::string_view key, int32_t partIndex,
                    int32_t partCount);

// How many hex digits an object id (before any part suffix) and a short key
// have.
inline constexpr std::size_t kShortKeyDigits = 20;

// The first 20 lower-case hex digits of the SHA-1 of `text`.
std::string ShortHash(std::string_view text);
// Appends ShortHash(text) to `out`.
void AppendShortHash(std::string& out, std::string_view text);
// Writes the digits of ShortHash(text) into `digits`.
void WriteShortHash(std::span<char, kShortKeyDigits> digits, std::string_view text);

// All 40 lower-case hex digits of the SHA-1 of `first` followed by `second`.
std::string FullHash(std::string_view first, std::string_view second);

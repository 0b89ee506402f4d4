// The sample main server's access token: every request must carry it, as
// the header or query parameter "X-Tarn-Token", like the real server's admin
// token. It is made at first start and kept owner-only in the data folder;
// the DLNA server reads it from ".LocalAdminToken" in its own data folder,
// which this server writes for it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A token is 1 to 256 printable ASCII characters without blanks.
bool IsUsableToken(std::string_view token);

// The token stored in `file`; when the file is missing, a new random token
// (2 x `bytes` hexadecimal characters) stored there first. Throws
// std::runtime_error when the file cannot be read or written or holds no
// usable token.
std::string LoadOrCreateToken(const std::filesystem::path& file, std::size_t bytes = 16);

// Writes `text` to `file` readable by the owner only (0600), through a
// temporary file beside it, creating the folder (0700) when missing. Throws
// std::runtime_error on failure; the target is then unchanged.
void WriteOwnerOnlyFile(const std::filesystem::path& file, std::string_view text);

// Compares in time that depends only on the lengths.
bool TokensEqual(std::string_view expected, std::string_view given);

// ".LocalAdminToken" in the DLNA server's data folder: the folder
// "Tarn Media Server" under $TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR, else
// under $HOME/Library/Application Support; empty when neither is set.
std::filesystem::path DefaultAdminTokenFile();

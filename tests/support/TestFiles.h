// Test helpers: whole files written and read back in one call.
#pragma once

#include <string>

// Writes `text` as the whole file at `path`, creating its folders.
void WriteWholeFile(const std::string& path, const std::string& text);
// The file's bytes; "" when missing.
std::string ReadWholeFile(const std::string& path);

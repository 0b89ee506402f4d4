// The main server's part in the suite's shared "Preferences.xml": it names the
// machine there ("ProcessedMachineIdentifier"), and the DLNA server forms its
// device name from that value.
#pragma once

#include <filesystem>
#include <string_view>

// Adds the attribute ProcessedMachineIdentifier="<identifier>" to the
// <Preferences> element of `file` when the element has none, writing a new
// file when there is none. A file that already names the machine is left
// as it is. Throws std::runtime_error when the file cannot be read or
// written or holds no <Preferences> element.
void EnsureProcessedMachineIdentifier(const std::filesystem::path& file, std::string_view identifier);

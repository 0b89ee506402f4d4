// Quoting for shell-like log lines (the command a job runs): the text as a
// reader could paste it into a shell. Used for logging only.
#pragma once

#include <string>
#include <string_view>

// Empty text and text made only of letters, digits and "+,-./:=@_" stay as
// they are; text that also holds blanks or other printable characters except
// quotes, backslashes, "$" and "`" goes between double quotes; anything else
// goes between single quotes with each "'" written as "'\''".
std::string ShellQuote(std::string_view text);

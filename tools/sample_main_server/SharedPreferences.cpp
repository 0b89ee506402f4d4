/*
 * Edits the preferences as plain text, without parsing the XML, so the rest of the content keeps
 * its form. The identifier is inserted unescaped and must hold no quote, "<" or "&".
 */
#include "sample_main_server/SharedPreferences.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sample_main_server/AccessToken.h"

namespace fs = std::filesystem;

void EnsureProcessedMachineIdentifier(const fs::path& file, std::string_view identifier) {
  const std::string attribute = " ProcessedMachineIdentifier=\"" + std::string(identifier) + "\"";
  std::error_code error;
  if (!fs::exists(file, error)) {
    WriteOwnerOnlyFile(file, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Preferences" + attribute + "/>\n");
    return;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  // An existing value stays even when it differs from `identifier`. The leading blank keeps a
  // longer attribute name with the same ending from matching.
  if (content.find(" ProcessedMachineIdentifier=\"") != std::string::npos) return;
  // The element's name must end at the match: "<PreferencesX" is another element.
  std::size_t at = content.find("<Preferences");
  while (at != std::string::npos) {
    const std::size_t end = at + std::string_view("<Preferences").size();
    const bool nameEnds = end < content.size() && (content[end] == '/' || content[end] == '>' ||
                                                   std::isspace(static_cast<unsigned char>(content[end])) != 0);
    if (nameEnds) {
      // `attribute` brings its own leading blank, so `<Preferences a="1"/>` becomes `<Preferences
      // ProcessedMachineIdentifier="..." a="1"/>`.
      content.insert(end, attribute);
      WriteOwnerOnlyFile(file, content);
      return;
    }
    at = content.find("<Preferences", end);
  }
  throw std::runtime_error("cannot name the machine in " + file.string() + ": it holds no <Preferences> element");
}

/*
 * Writes and reads files in binary mode, so a test gets back exactly the bytes it wrote, line ends
 * and zero bytes included.
 */
#include "support/TestFiles.h"

#include <filesystem>
#include <fstream>
#include <sstream>

void WriteWholeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

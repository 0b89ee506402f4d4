/*
 * Makes, stores, loads and compares the access token. LoadOrCreateToken either reads the stored
 * file and checks it with IsUsableToken, or draws a fresh token from the kernel's random source
 * and saves it through WriteOwnerOnlyFile before returning it. Failures surface as
 * std::runtime_error carrying the errno text.
 */
#include "sample_main_server/AccessToken.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string ErrnoText() { return std::generic_category().message(errno); }

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from `filled`.
  while (filled < bytes) {
    const ssize_t got = getrandom(raw.data() + filled, bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot make a random token: " + ErrnoText());
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const char c : raw) {
    // The cast keeps a byte such as 0xaf from being shifted as a negative number; it gives 'a',
    // then 'f'.
    hex.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
    hex.push_back(kHex[static_cast<unsigned char>(c) & 0x0f]);
  }
  return hex;
}

std::string ReadSmallFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot read " + file.string() + ": " + ErrnoText());
  std::string text;
  char buffer[512];
  // The size limit ends the reading of an unexpectedly large file; a usable token has at most 256
  // characters.
  while (text.size() <= 4096) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // An owner-only file: tighten one that others could read.
  struct stat facts {};
  if (::fstat(fd, &facts) == 0 && (facts.st_mode & 077) != 0) ::fchmod(fd, 0600);
  ::close(fd);
  return text;
}

}  // namespace

bool IsUsableToken(std::string_view token) {
  if (token.empty() || token.size() > 256) return false;
  for (const char c : token) {
    // Bytes above 127 fail either way: as negative values where char is signed, above '~' where it
    // is not.
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

std::string LoadOrCreateToken(const fs::path& file, std::size_t bytes) {
  std::error_code error;
  if (!fs::exists(file, error)) {
    const std::string token = RandomHex(bytes);
    WriteOwnerOnlyFile(file, token);
    return token;
  }
  // Line ends after the token are dropped, so "abc\r\n" loads as "abc"; one inside it makes the
  // token unusable.
  std::string token = ReadSmallFile(file);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (!IsUsableToken(token)) {
    throw std::runtime_error("the token in " + file.string() + " is not usable (remove the file to make a new one)");
  }
  return token;
}

void WriteOwnerOnlyFile(const fs::path& file, std::string_view text) {
  const fs::path folder = file.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw std::runtime_error("cannot create " + folder.string() + ": " + error.message());
  }
  // Being in the same folder keeps the rename within one file system, where it replaces the target
  // in one step.
  const fs::path temporary = file.string() + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + temporary.string() + ": " + ErrnoText());
  // The mode given to open counts only for a new file, so a leftover temporary file gets its 0600
  // here, before any text.
  bool written = ::fchmod(fd, 0600) == 0;
  std::string_view left = text;
  while (written && !left.empty()) {
    const ssize_t put = ::write(fd, left.data(), left.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      written = false;
      break;
    }
    left.remove_prefix(static_cast<std::size_t>(put));
  }
  // Taken before close, which may change errno.
  const std::string reason = written ? std::string() : ErrnoText();
  if (::close(fd) != 0) written = false;
  if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
    const std::string why = reason.empty() ? ErrnoText() : reason;
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + file.string() + ": " + why);
  }
}

bool TokensEqual(std::string_view expected, std::string_view given) {
  if (expected.size() != given.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Differing bits pile up with no early exit, so the position of a mismatch does not affect the
    // time.
    difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return difference == 0;
}

fs::path DefaultAdminTokenFile() {
  fs::path base;
  // A variable set to the empty string counts as unset.
  if (const char* support = std::getenv("TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR"); support && *support) {
    base = support;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / "Library" / "Application Support";
  } else {
    return {};
  }
  return base / "Tarn Media Server" / ".LocalAdminToken";
}

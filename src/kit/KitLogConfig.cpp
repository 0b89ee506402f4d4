/*
 * Turns the "plist:" text into a KitLogConfig by cutting it at semicolons, then each entry at its
 * first equals sign, and matching the lower-cased name against the known settings. Parsing stops
 * at the first bad entry with an error text, and the config then holds whatever was read before
 * it. The views walk the caller's text without copying it.
 */
#include "kit/KitLogConfig.h"

#include <array>
#include <charconv>

#include <fmt/core.h>

#include "foundation/text/StringUtils.h"

namespace {

constexpr std::string_view kPrefix = "plist:";
constexpr std::string_view kLogSuffix = ".log";

struct LevelName {
  std::string_view name;
  int32_t level;
};

// "all" and "finest" share 6, the highest level there is, and "off" lies below "fatal" so that no
// level passes it.
constexpr std::array<LevelName, 9> kLevels = {{
    {"off", -1},
    {"fatal", 0},
    {"severe", 1},
    {"warning", 2},
    {"info", 3},
    {"fine", 4},
    {"finer", 5},
    {"finest", 6},
    {"all", 6},
}};

}  // namespace

KitLogConfigParse ParseKitLogConfig(std::string_view text) {
  KitLogConfigParse result;
  KitLogConfig& config = result.config;
  if (!text.starts_with(kPrefix)) {
    result.error = "the configuration does not begin with \"plist:\"";
    return result;
  }
  text.remove_prefix(kPrefix.size());

  while (!text.empty()) {
    const std::size_t semicolon = text.find(';');
    // Without a semicolon the position is npos, so substr takes the whole rest and the next line
    // empties the text, ending the loop.
    const std::string_view entry = TrimSpacesAndTabs(text.substr(0, semicolon));
    text = semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon + 1);
    if (entry.empty()) continue;

    // Only the first equals sign splits, so a filename may contain others, though never a
    // semicolon.
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      result.error = fmt::format("entry '{}' has no '='", entry);
      return result;
    }
    const std::string name = ToLower(TrimSpacesAndTabs(entry.substr(0, equals)));
    const std::string_view value = TrimSpacesAndTabs(entry.substr(equals + 1));

    if (name == ".level") {
      const std::string level = ToLower(value);
      const LevelName* found = nullptr;
      for (const LevelName& candidate : kLevels) {
        if (candidate.name == level) found = &candidate;
      }
      if (!found) {
        result.error = fmt::format("unknown level '{}'", value);
        return result;
      }
      config.level = found->level;
    } else if (name == ".handlers") {
      // Cleared first so that a repeated .handlers entry replaces the earlier one instead of
      // adding to it.
      config.fileHandler = false;
      std::string_view handlers = value;
      while (!handlers.empty()) {
        const std::size_t comma = handlers.find(',');
        if (ToLower(TrimSpacesAndTabs(handlers.substr(0, comma))) == "filehandler") config.fileHandler = true;
        handlers = comma == std::string_view::npos ? std::string_view{} : handlers.substr(comma + 1);
      }
    } else if (name == ".filehandler.filename") {
      config.filename = value;
    } else if (name == ".filehandler.recycle") {
      uint64_t bytes = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
      // The end test refuses trailing characters: "32MB" parses as 32 but stops at "M". A number
      // beyond 64 bits comes back as an error code.
      if (value.empty() || error != std::errc{} || end != value.data() + value.size()) {
        result.error = fmt::format("recycle size '{}' is not a number of bytes", value);
        return result;
      }
      config.recycle = bytes;
    } else if (name == ".filehandler.flush") {
      const std::string flag = ToLower(value);
      if (flag != "true" && flag != "false") {
        result.error = fmt::format("flush value '{}' is neither true nor false", value);
        return result;
      }
      config.flush = flag == "true";
    }
  }

  // Tested after the loop because the filename may come before or after the handlers.
  if (config.fileHandler && config.filename.empty()) result.error = "FileHandler has no filename";
  return result;
}

std::string OldKitLogPath(const std::string& path) {
  // "/var/log/x.log" becomes "/var/log/x.old.log"; the suffix test heeds case, so "x.LOG" becomes
  // "x.LOG.old".
  if (path.ends_with(kLogSuffix)) return path.substr(0, path.size() - kLogSuffix.size()) + ".old.log";
  return path + ".old";
}

// The layer's log configuration text and its parser. The text is "plist:"
// followed by entries "name=value" separated by ";", for example
//   plist:.level=INFO;.handlers=FileHandler;.FileHandler.recycle=33554432;
//   .FileHandler.flush=true;.FileHandler.filename=/var/log/x.log
// Names beginning with "." configure the root logger, the only logger this
// layer has:
//   .level                 OFF, FATAL, SEVERE, WARNING, INFO, FINE, FINER,
//                          FINEST or ALL (any letter case); INFO when absent
//   .handlers              handler names separated by ","; "FileHandler" is
//                          the only one this layer has, others are ignored
//   .FileHandler.filename  the log file's path; required with FileHandler
//   .FileHandler.recycle   size in bytes at which the file is moved to its
//                          ".old" name and a new one begun; 0 or absent: never
//   .FileHandler.flush     "true" or "false"; lines are flushed either way
// Other names (other loggers, other handlers' settings) are accepted and
// ignored. Blanks around names and values and empty entries are ignored; a
// name that appears twice takes its last value.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct KitLogConfig {
  // The level threshold as a KitLogLevel value; -1 for OFF.
  int32_t level = 3;  // KitLogLevel::Info
  bool fileHandler = false;
  std::string filename;
  uint64_t recycle = 0;
  bool flush = true;

  bool operator==(const KitLogConfig&) const = default;
};

struct KitLogConfigParse {
  KitLogConfig config;
  // Empty on success, else why the text was refused.
  std::string error;

  bool ok() const { return error.empty(); }
};

// Parses `text` as above. Refused: text without the "plist:" prefix, an entry
// without "=", an unknown level, a recycle size that is not a decimal number
// of at most 64 bits, a flush value other than true/false, and FileHandler
// without a filename.
KitLogConfigParse ParseKitLogConfig(std::string_view text);

// The path a full log file is moved to: the path with ".log" replaced by
// ".old.log", or with ".old" appended when it does not end in ".log".
std::string OldKitLogPath(const std::string& path);

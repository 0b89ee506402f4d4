// The foundation's narrow view of the suite's preferences. The foundation reads
// its settings (log level switches, number of log files, HTTP options, ...)
// through this interface so that it does not depend on the preferences store.
// Until the store installs itself, a built-in source answers each setting's
// default value.
//
// Threading: the installed source is swapped atomically; sources must be safe
// to call from any thread.
#pragma once

#include <string>
#include <string_view>

class SettingsSource {
 public:
  virtual ~SettingsSource() = default;
  virtual bool getBool(std::string_view id) const = 0;
  virtual int getInt(std::string_view id) const = 0;
  virtual double getDouble(std::string_view id) const = 0;
  virtual std::string getString(std::string_view id) const = 0;
};

// The installed source (the defaults source until another is installed).
const SettingsSource& GetSettings();

// Installs `source`, which must live for the rest of the process; nullptr
// puts the defaults source back.
void SetSettingsSource(const SettingsSource* source);

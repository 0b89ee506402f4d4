// Small helpers shared by the preferences tests: a recorder of
// "tarn.event.preferences.modified", and whole-file reads and writes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/TestFiles.h"

// Records the ids delivered with "tarn.event.preferences.modified". The
// recorder lives for the whole process, subscribed to the process-wide
// event manager on first use.
class PreferenceEventRecorder {
 public:
  static PreferenceEventRecorder& Get();
  // The ids delivered since the last take(), in order.
  std::vector<std::string> take();
};

// The attributes of the root element of the XML file at `path`.
std::map<std::string, std::string> RootAttributes(const std::string& path);

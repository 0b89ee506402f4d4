/*
 * Collects the ids of modified preferences in one process-wide sink, and reads an XML file's root
 * attributes into a map. The recorder holds no ids itself: Get() makes sure the sink is
 * subscribed, and take() empties the sink's list.
 */
#include "support/PreferenceTestSupport.h"

#include <filesystem>
#include <mutex>
#include <utility>

#include "foundation/logging/ServerEvents.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/xml/Xml.h"

namespace {

class RecordingSink final : public IServerEventSink {
 public:
  void onPreferencesModified(const std::string& id) override {
    std::lock_guard lock(mutex_);
    ids_.push_back(id);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(ids_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> ids_;  // guarded by mutex_
};

RecordingSink& Sink() {
  static NoDestructor<RecordingSink> sink;
  // A static initializer runs once even with concurrent callers, so repeated calls don't subscribe
  // the sink again.
  static const bool subscribed = [] {
    ServerEventManager::GetSingleton().subscribe(kPreferencesModifiedEvent, *sink);
    return true;
  }();
  (void)subscribed;
  return *sink;
}

}  // namespace

PreferenceEventRecorder& PreferenceEventRecorder::Get() {
  static PreferenceEventRecorder recorder;
  // Subscribes now rather than at the first take(), which would miss the events in between.
  Sink();
  return recorder;
}

std::vector<std::string> PreferenceEventRecorder::take() { return Sink().take(); }

std::map<std::string, std::string> RootAttributes(const std::string& path) {
  std::map<std::string, std::string> attributes;
  const XmlDocument document{std::filesystem::path(path)};
  for (const XmlNode& attribute : document.getRootElement()->getAttributes()) {
    attributes[attribute.getName()] = attribute.getText();
  }
  return attributes;
}

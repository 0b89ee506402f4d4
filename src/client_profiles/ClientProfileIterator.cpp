/*
 * Walks the system folder and then the user folder of client profiles, and hands out one loaded
 * profile per call. A user file replaces the system file of the same name, at the system file's
 * place in the walk, and is skipped when the user folder's turn comes. Files that give no profile
 * are passed over. Folder errors are logged and end only the walk of that folder.
 */
#include "client_profiles/ClientProfileIterator.h"

#include <system_error>

#include "client_profiles/ClientProfileManager.h"
#include "foundation/files/Files.h"
#include "foundation/logging/Log.h"
#include "foundation/text/StringUtils.h"

namespace {

std::filesystem::directory_iterator OpenProfilesDirectory(const std::string& folder) {
  std::error_code error;
  // A folder that is simply missing reports no error: an empty walk, quietly.
  if (!std::filesystem::exists(folder, error) && !error) return {};
  std::filesystem::directory_iterator scan;
  if (!error) scan = std::filesystem::directory_iterator(folder, error);
  // Catches both a failed existence check and a failed open, for instance when the path names a
  // plain file.
  if (error) {
    Log::Printf(LogLevel::Error, "Unable to read client profiles from path '%s': %s", QuotedPath(folder).c_str(),
                error.message().c_str());
    return {};
  }
  return scan;
}

bool IsProfileFile(const std::filesystem::path& path) { return ToLower(path.extension().string()) == ".xml"; }

// The current entry of `scan`, and moves it on. A scan that fails to move on
// ends (logged), so one unreadable entry cannot stop the walk of the other
// folder.
std::filesystem::path TakeEntry(std::filesystem::directory_iterator& scan, const std::string& folder) {
  // The path is copied before the increment, which moves the iterator off this entry. `scan` must
  // not be at its end here.
  std::filesystem::path entry = scan->path();
  std::error_code error;
  scan.increment(error);
  if (error) {
    Log::Printf(LogLevel::Error, "Unable to read client profiles from path '%s': %s", QuotedPath(folder).c_str(),
                error.message().c_str());
    scan = {};
  }
  return entry;
}

}  // namespace

ClientProfileIterator::ClientProfileIterator(bool followRedirect)
    : ClientProfileIterator(followRedirect, ClientProfileManager::GetSingleton()) {}

// Members are initialised in the order the class declares them, and the scans read the folder
// strings, so the folders have to be declared before the scans.
ClientProfileIterator::ClientProfileIterator(bool followRedirect, ClientProfileManager& manager)
    : manager_(manager),
      systemFolder_(GetSystemProfilesDirectory()),
      userFolder_(GetUserProfilesDirectory()),
      systemScan_(OpenProfilesDirectory(systemFolder_)),
      userScan_(OpenProfilesDirectory(userFolder_)),
      followRedirect_(followRedirect) {}

ClientProfileIterator::~ClientProfileIterator() = default;

ClientProfileHandle ClientProfileIterator::next() {
  const std::filesystem::directory_iterator end;
  while (systemScan_ != end) {
    const std::filesystem::path entry = TakeEntry(systemScan_, systemFolder_);
    if (!IsProfileFile(entry)) continue;
    const std::string fileName = entry.filename().string();
    const std::string userFile = userFolder_ + "/" + fileName;
    std::string path = entry.string();
    // The match is on the full file name: "tv.xml" in the user folder replaces the system's
    // "tv.xml", but not "tv2.xml".
    if (FileExists(userFile)) {
      Log::Printf(LogLevel::Debug, "Overriding %s profile with user client profile",
                  QuotedPath(entry.stem().string()).c_str());
      path = userFile;
    }
    // An empty result moves the walk on to the next file instead of ending it, so callers can take
    // an empty handle as the end.
    if (auto profile = manager_.getProfile(path, followRedirect_)) return profile;
  }
  while (userScan_ != end) {
    const std::filesystem::path entry = TakeEntry(userScan_, userFolder_);
    if (!IsProfileFile(entry)) continue;
    // A user file with a system namesake was loaded in the system walk.
    if (FileExists(systemFolder_ + "/" + entry.filename().string())) continue;
    Log::Printf(LogLevel::Debug, "Reading user client profile %s", QuotedPath(entry.stem().string()).c_str());
    if (auto profile = manager_.getProfile(entry.string(), followRedirect_)) return profile;
  }
  // Both scans are at their end now, so further calls return an empty handle again; a new walk
  // needs a new iterator.
  return nullptr;
}

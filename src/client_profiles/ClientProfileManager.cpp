/*
 * Resolves a file path to a shared client profile, with a small cache in front of the XML reader.
 * getProfile loads the first file through loadProfile and, when asked, keeps loading until it
 * reaches a profile without a redirect. Each file on the way passes through the same cache, so the
 * intermediate profiles take up entries too. Failures come back as null and leave the cache
 * untouched.
 */
#include "client_profiles/ClientProfileManager.h"

#include <algorithm>
#include <vector>

#include "client_profiles/ClientProfileReader.h"
#include "foundation/files/AppPaths.h"
#include "foundation/files/Files.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/LogContext.h"
#include "foundation/text/StringUtils.h"
#include "foundation/threads/NoDestructor.h"

std::string GetSystemProfilesDirectory() { return GetResourceFile("Profiles"); }

std::string GetUserProfilesDirectory() { return GetApplicationDataDirectory(true) + "/Profiles"; }

ClientProfileManager& ClientProfileManager::GetSingleton() {
  static ClientProfileManager& instance = []() -> ClientProfileManager& {
    const ScopedLogContext empty({});
    static NoDestructor<ClientProfileManager> storage;
    return *storage;
  }();
  return instance;
}

ClientProfileHandle ClientProfileManager::loadProfile(const std::string& path) {
  // std::mutex is not recursive, so getProfile must not hold it when it calls here.
  const std::lock_guard lock(mutex_);
  if (const auto cached = cache_.find(path); cached != cache_.end()) return cached->second;

  ClientProfileFile file{path, {}};
  if (!ClientProfileReader::read(file)) {
    Log::Printf(LogLevel::Error, "Unable to read client profile file: %s", path.c_str());
    return nullptr;
  }
  // Zero is possible after a successful read: a "Clients" root without "Client" children.
  if (file.profiles.size() != 1) {
    Log::Printf(LogLevel::Error, "Client profile cannot contain %d profiles", static_cast<int>(file.profiles.size()));
    return nullptr;
  }
  ClientProfileHandle profile = std::move(file.profiles.front());
  cache_.emplace(path, profile);
  insertionOrder_.push_back(path);
  // Only a miss gets this far, so a path stands once in the queue and both containers hold the
  // same paths. Loading a 21st path drops the first one loaded.
  if (insertionOrder_.size() > maxCachedProfiles) {
    cache_.erase(insertionOrder_.front());
    insertionOrder_.pop_front();
  }
  return profile;
}

ClientProfileHandle ClientProfileManager::getProfile(const std::string& path, bool followRedirect) {
  ClientProfileHandle profile = loadProfile(path);
  if (!profile || !followRedirect) return profile;

  // Followed in a loop rather than by recursion, remembering the chain so
  // that profiles redirecting to each other end with an error.
  std::vector<std::string> chain{path};
  while (profile && !profile->redirect.empty()) {
    const std::string fileName = profile->redirect + ".xml";
    std::string next = GetUserProfilesDirectory() + "/" + fileName;
    if (!FileExists(next)) next = GetSystemProfilesDirectory() + "/" + fileName;
    if (!FileExists(next)) {
      Log::Printf(LogLevel::Error, "Client profile %s redirects to %s, for which no profile file exists",
                  QuotedPath(path).c_str(), QuotedPath(profile->redirect).c_str());
      return nullptr;
    }
    // Paths are compared as text. If A redirects to B and B to A, the chain is A, B when A comes
    // up again, and the lookup ends with null.
    if (std::find(chain.begin(), chain.end(), next) != chain.end()) {
      Log::Printf(LogLevel::Error, "Client profile %s redirects back to %s: redirect loop", QuotedPath(path).c_str(),
                  QuotedPath(next).c_str());
      return nullptr;
    }
    chain.push_back(next);
    profile = loadProfile(next);
  }
  return profile;
}

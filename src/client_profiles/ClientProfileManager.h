// The process-wide loader and cache of client profiles. It loads a profile
// file on request, keeps the 20 profiles loaded most recently (by first load:
// a cache hit does not refresh an entry) keyed by file path, and follows a
// profile's redirect to another profile file. ClientProfileIterator.h walks
// both profile folders through it.
//
// Threading: getProfile may be called from any thread; the cache lookup, the
// file read and the cache update happen under one mutex, so files are read
// one at a time and a cached path is read once.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "client_profiles/ClientProfile.h"

// The system profiles: "Profiles" in the resources folder.
std::string GetSystemProfilesDirectory();
// The user's profiles: "Profiles" in the product's application data folder
// (need not exist).
std::string GetUserProfilesDirectory();

class ClientProfileManager {
 public:
  // The most profiles the cache keeps.
  static constexpr std::size_t maxCachedProfiles = 20;

  // The process's manager, made on first use (safe when several threads
  // first use it at once) and never destroyed.
  static ClientProfileManager& GetSingleton();

  // An empty cache. The program uses GetSingleton; tests make their own.
  ClientProfileManager() = default;
  ClientProfileManager(const ClientProfileManager&) = delete;
  ClientProfileManager& operator=(const ClientProfileManager&) = delete;

  // The profile of the file at `path`, from the cache or read now (and then
  // cached); null, logged, when the file cannot be read or does not hold
  // exactly one profile (nothing is cached then). With `followRedirect`, the
  // profile at the end of the redirect chain instead: each redirect names the
  // file "<name>.xml" in the user folder, else in the system folder, loaded
  // and cached under its own path; null, logged, when such a file does not
  // exist, does not load, or the chain comes back to a file already on it.
  ClientProfileHandle getProfile(const std::string& path, bool followRedirect);

 private:
  // The profile of `path`, cached or loaded; takes mutex_.
  ClientProfileHandle loadProfile(const std::string& path);

  std::mutex mutex_;
  // Guarded by mutex_: the cached profiles by path, and their paths oldest
  // first.
  std::unordered_map<std::string, ClientProfileHandle> cache_;
  std::deque<std::string> insertionOrder_;
};

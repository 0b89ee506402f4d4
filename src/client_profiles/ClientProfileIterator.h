// One walk over both client-profile folders that yields every profile once:
// the system folder's profiles first (a user file of the same file name is
// loaded in its place), then the user files without a system namesake.
// Files that do not load are passed over.
//
// Threading: one walk belongs to one thread.
#pragma once

#include <filesystem>
#include <string>

#include "client_profiles/ClientProfile.h"

class ClientProfileManager;

class ClientProfileIterator {
 public:
  // Opens both folder scans. A folder that does not exist gives an empty scan;
  // one that cannot be opened also, with an ERROR line. Profiles are loaded
  // through `manager` with `followRedirect`.
  explicit ClientProfileIterator(bool followRedirect);
  ClientProfileIterator(bool followRedirect, ClientProfileManager& manager);
  ~ClientProfileIterator();
  ClientProfileIterator(const ClientProfileIterator&) = delete;
  ClientProfileIterator& operator=(const ClientProfileIterator&) = delete;

  // The next profile of the walk, or null when both folders are exhausted.
  ClientProfileHandle next();

 private:
  ClientProfileManager& manager_;
  const std::string systemFolder_;
  const std::string userFolder_;
  std::filesystem::directory_iterator systemScan_;
  std::filesystem::directory_iterator userScan_;
  const bool followRedirect_;
};

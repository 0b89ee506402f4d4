// The reader of client-profile files: XML documents whose root is "Client"
// (one profile) or "Clients" (several). It is strict about what makes a
// profile unusable (a missing required attribute, a contradictory pattern, an
// invalid regular expression, a failing child element: the whole profile is
// dropped, and a "Clients" file with it) and lenient about what it does not
// recognise (skipped with a warning). An invalid setting value only warns.
//
// Threading: no shared state; each call reads its own document.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client_profiles/ClientProfile.h"

class XmlNode;

// One file to read and the profiles read from it, in file order.
struct ClientProfileFile {
  std::string path;
  std::vector<std::shared_ptr<const ClientProfile>> profiles;
};

class ClientProfileReader {
 public:
  // Reads `file.path` into `file.profiles`. True when the document parsed,
  // its root was "Clients" or "Client" and every "Client" was read (a
  // "Clients" root without "Client" children gives true and no profile).
  // False otherwise, logged; profiles read before a failing "Client" stay in
  // the list and the caller discards it.
  static bool read(ClientProfileFile& file);

  // One "Client" element as a profile, or null (logged) when the profile
  // cannot be used.
  static std::shared_ptr<ClientProfile> readProfile(const XmlNode& element);
};

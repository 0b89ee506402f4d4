/*
 * Collects the client profiles into a map by name, dropping null handles and profiles that no rule
 * could ever select.
 */
#include "dlna_server/ClientProfileStore.h"

#include "client_profiles/ClientProfileIterator.h"
#include "foundation/logging/Log.h"

bool AddToClientProfileStore(ClientProfileStore& store, const ClientProfileHandle& profile) {
  if (!profile) return false;
  // The generic profile needs no rules because it is also looked up by name, as the fallback when
  // nothing else matches.
  if (profile->name != kGenericProfileName && profile->headerMechanisms.empty() &&
      profile->deviceDescriptionMechanisms.empty()) {
    return false;
  }
  store[profile->name] = profile;
  return true;
}

ClientProfileStore ReadClientProfileStore() {
  Log::Printf(LogLevel::Debug, "Reading system DLNA client profiles");
  ClientProfileStore store;
  ClientProfileIterator profiles(true);
  while (ClientProfileHandle profile = profiles.next()) AddToClientProfileStore(store, profile);
  Log::Printf(LogLevel::Debug, "Read %d DLNA client profiles", static_cast<int>(store.size()));
  return store;
}

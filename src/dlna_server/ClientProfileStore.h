// The client profiles that can recognise a client, by profile name in plain
// byte order (an upper-case "S" sorts before a lower-case "s"). Filled once
// when the server's delegate is made and only read afterwards, by any number
// of threads, without a lock.
#pragma once

#include <map>
#include <string>

#include "client_profiles/ClientProfile.h"

using ClientProfileStore = std::map<std::string, ClientProfileHandle>;

// The name of the profile a client gets when nothing recognises it.
inline constexpr const char* kGenericProfileName = "Generic";

// Stores `profile` under its name, replacing an earlier one of that name,
// when it can recognise clients: its name is exactly "Generic", or it has a
// header rule or a device-description rule. Returns whether it was stored.
bool AddToClientProfileStore(ClientProfileStore& store, const ClientProfileHandle& profile);

// Every system and user profile (redirects followed) that
// AddToClientProfileStore keeps, with the DEBUG lines "Reading system DLNA
// client profiles" and "Read <n> DLNA client profiles".
ClientProfileStore ReadClientProfileStore();

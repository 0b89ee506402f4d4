#include "dlna_server/DecisionCacheKey.h"

#include "foundation/media/MediaSettings.h"
#include "foundation/xml/XmlWriter.h"
#include "server_client/ServerConnection.h"

std::string DecisionCacheKey(const ServerConnection& itemServer, const std::string& itemKey,
                             const std::string& profileName, const MediaSettings& settings) {
  // The settings' own element carries every client-set field; the engine's
  // fields that nothing sets per client keep their defaults.
  XmlWriter writer;
  settings.Serialize(writer);
  writer.Finish();
  // NUL never occurs in identifiers, keys, profile names or XML text.
  std::string key = itemServer.machineIdentifier;
  key.append(1, '\0').append(itemKey).append(1, '\0').append(profileName).append(1, '\0').append(writer.take());
  return key;
}

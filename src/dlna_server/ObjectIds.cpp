#include "dlna_server/ObjectIds.h"

#include "foundation/text/CryptoHash.h"
#include "server_client/ServerConnection.h"

namespace {

constexpr size_t kObjectIdDigits = 20;

}  // namespace

std::string MakeObjectId(const ServerConnection& server, std::string_view key, int32_t partIndex, int32_t partCount) {
  CryptoHash digest(kSha1Nid);
  digest.Update(key);
  digest.Update(server.machineIdentifier);
  std::string id = digest.HexDigest().substr(0, kObjectIdDigits);
  if (partCount > 1) id += "-" + std::to_string(partIndex + 1);
  return id;
}

std::string ShortHash(std::string_view text) {
  CryptoHash digest(kSha1Nid);
  digest.Update(text);
  return digest.HexDigest().substr(0, kObjectIdDigits);
}

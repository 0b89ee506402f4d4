#include "dlna_server/ObjectIds.h"

#include <initializer_list>

#include "foundation/text/CryptoHash.h"
#include "server_client/ServerConnection.h"

namespace {

constexpr size_t kObjectIdDigits = 20;

// The SHA-1 of `parts` one after the other, as lower-case hex. Every
// Browse names each object it lists, so one digest context per thread is
// kept and restarted instead of being made and freed for every name.
std::string Sha1Hex(std::initializer_list<std::string_view> parts) {
  thread_local CryptoHash digest(kSha1Nid);
  digest.Init();
  for (const std::string_view part : parts) digest.Update(part);
  return digest.HexDigest();
}

}  // namespace

std::string MakeObjectId(const ServerConnection& server, std::string_view key, int32_t partIndex, int32_t partCount) {
  std::string id = Sha1Hex({key, server.machineIdentifier});
  id.resize(kObjectIdDigits);
  if (partCount > 1) id.append(1, '-').append(std::to_string(partIndex + 1));
  return id;
}

std::string ShortHash(std::string_view text) {
  std::string hash = Sha1Hex({text});
  hash.resize(kObjectIdDigits);
  return hash;
}

std::string FullHash(std::string_view first, std::string_view second) { return Sha1Hex({first, second}); }

#include "dlna_server/ObjectIds.h"

#include <initializer_list>

#include "foundation/text/CryptoHash.h"
#include "server_client/ServerConnection.h"

namespace {

constexpr size_t kObjectIdDigits = kShortKeyDigits;

// One digest context per thread, kept and restarted: every Browse names
// each object it lists, so a context made and freed for every name would
// cost more than the digest.
CryptoHash& Sha1Context() {
  thread_local CryptoHash digest(kSha1Nid);
  return digest;
}

// The SHA-1 of `parts` one after the other, as lower-case hex.
std::string Sha1Hex(std::initializer_list<std::string_view> parts) {
  CryptoHash& digest = Sha1Context();
  digest.Init();
  for (const std::string_view part : parts) digest.Update(part);
  return digest.HexDigest();
}

// The first kObjectIdDigits hex digits of the SHA-1 of `parts` one after the
// other, written to `digits` (no text of the whole digest made); how many.
std::size_t WriteSha1Prefix(std::span<char, kObjectIdDigits> digits, std::initializer_list<std::string_view> parts) {
  CryptoHash& digest = Sha1Context();
  digest.Init();
  for (const std::string_view part : parts) digest.Update(part);
  return digest.HexDigestPrefix(digits.data(), digits.size());
}

// The same digits appended to `out`.
void AppendSha1Prefix(std::string& out, std::initializer_list<std::string_view> parts) {
  char digits[kObjectIdDigits];
  out.append(digits, WriteSha1Prefix(digits, parts));
}

}  // namespace

std::string MakeObjectId(const ServerConnection& server, std::string_view key, int32_t partIndex, int32_t partCount) {
  std::string id;
  AssignObjectId(id, server, key, partIndex, partCount);
  return id;
}

void AssignObjectId(std::string& id, const ServerConnection& server, std::string_view key, int32_t partIndex,
                    int32_t partCount) {
  id.clear();
  if (partCount > 1) id.reserve(kObjectIdDigits + 12);
  AppendSha1Prefix(id, {key, server.machineIdentifier});
  if (partCount > 1) id.append(1, '-').append(std::to_string(partIndex + 1));
}

std::string ShortHash(std::string_view text) {
  std::string hash;
  AppendShortHash(hash, text);
  return hash;
}

void AppendShortHash(std::string& out, std::string_view text) { AppendSha1Prefix(out, {text}); }

void WriteShortHash(std::span<char, kShortKeyDigits> digits, std::string_view text) { WriteSha1Prefix(digits, {text}); }

std::string FullHash(std::string_view first, std::string_view second) { return Sha1Hex({first, second}); }

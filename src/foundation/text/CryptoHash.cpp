#include "foundation/text/CryptoHash.h"

// SHA-1 is computed with OpenSSL's own SHA-1 functions, which its 3.0
// headers mark deprecated in favour of EVP (see Sha1State below).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <utility>

#include "foundation/files/Files.h"
#include "foundation/logging/Log.h"

static_assert(kSha1Nid == NID_sha1);

namespace {

constexpr size_t kFileBlockSize = 4096;

void StartDigest(EVP_MD_CTX* context, const EVP_MD* algorithm) {
  if (EVP_DigestInit_ex(context, algorithm, nullptr) != 1) throw std::runtime_error("EVP_DigestInit_ex failed");
}

}  // namespace

// SHA-1 through OpenSSL's SHA-1 functions rather than EVP. Every object of a
// listing is named by two SHA-1 digests of short texts, and EVP's handling
// of the context (a copy of a started one, its state allocated, cleansed and
// freed each time) cost half as much again as the hashing itself. The
// digests are the same.
struct CryptoHash::Sha1State {
  SHA_CTX context;
};

void CryptoHash::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

void CryptoHash::DigestFree::operator()(evp_md_st* algorithm) const { EVP_MD_free(algorithm); }

CryptoHash::CryptoHash(int nid) {
  if (nid == kSha1Nid) {
    sha1_ = std::make_unique<Sha1State>();
    Init();
    return;
  }
  const char* shortName = OBJ_nid2sn(nid);
  if (shortName != nullptr) {
    // Fetched once for this object: a digest looked up by name is fetched
    // again from its provider by every EVP_DigestInit_ex, which costs more
    // than hashing a short text.
    ERR_set_mark();
    fetched_.reset(EVP_MD_fetch(nullptr, shortName, nullptr));
    ERR_pop_to_mark();
  }
  algorithm_ = fetched_ ? fetched_.get() : shortName == nullptr ? nullptr : EVP_get_digestbyname(shortName);
  if (algorithm_ == nullptr) {
    // An unknown id leaves an entry in this thread's OpenSSL error queue.
    ERR_clear_error();
    throw std::invalid_argument("Bad algorithm passed to CryptoHash");
  }
  context_.reset(EVP_MD_CTX_new());
  if (!context_) throw std::bad_alloc();
  StartDigest(context_.get(), algorithm_);
}

CryptoHash::~CryptoHash() = default;

void CryptoHash::Init() {
  if (sha1_) {
    if (SHA1_Init(&sha1_->context) != 1) throw std::runtime_error("SHA1_Init failed");
    return;
  }
  // Copying a started context skips what EVP_DigestInit_ex does again for
  // every digest (looking for an engine that serves it, OpenSSL's start-up
  // check), and costs less than it: every object of a listing is named by
  // digests.
  if (!started_) {
    std::unique_ptr<evp_md_ctx_st, ContextFree> started(EVP_MD_CTX_new());
    if (!started) throw std::bad_alloc();
    StartDigest(started.get(), algorithm_);
    started_ = std::move(started);
  }
  if (EVP_MD_CTX_copy_ex(context_.get(), started_.get()) != 1) throw std::runtime_error("EVP_MD_CTX_copy_ex failed");
}

void CryptoHash::Update(const void* data, size_t length) {
  if (sha1_) {
    if (SHA1_Update(&sha1_->context, data, length) != 1) throw std::runtime_error("CryptoHash: SHA1_Update failed");
    return;
  }
  if (EVP_DigestUpdate(context_.get(), data, length) != 1) {
    throw std::runtime_error("CryptoHash: EVP_DigestUpdate failed");
  }
}

std::string CryptoHash::HexDigest() {
  // Written into a buffer of its own and copied once: every object of a
  // listing is named by digests.
  std::array<char, 2 * EVP_MAX_MD_SIZE> hex;
  return std::string(hex.data(), HexDigestPrefix(hex.data(), hex.size()));
}

std::size_t CryptoHash::HexDigestPrefix(char* out, std::size_t digits) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (sha1_) {
    if (SHA1_Final(digest.data(), &sha1_->context) != 1) throw std::runtime_error("CryptoHash: SHA1_Final failed");
    length = SHA_DIGEST_LENGTH;
  } else if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1) {
    throw std::runtime_error("CryptoHash: EVP_DigestFinal_ex failed");
  }
  digits = std::min<std::size_t>(digits, 2 * std::size_t{length});
  const std::size_t wholeBytes = digits / 2;
  for (std::size_t i = 0; i < wholeBytes; ++i) {
    out[2 * i] = kHexDigits[digest[i] >> 4];
    out[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
  }
  // An odd count ends in the high digit of the next byte.
  if (digits % 2 != 0) out[digits - 1] = kHexDigits[digest[wholeBytes] >> 4];
  return digits;
}

std::string CryptoHash::HashFile(const std::string& path) {
  Init();
  const UniqueFile file(safe_fopen(path, "rb", 0666));
  if (!file) {
    Log::Printf(LogLevel::Error, "CryptoHash: Failed to open file: %s", path.c_str());
    return {};
  }
  std::array<char, kFileBlockSize> block;
  size_t count = 0;
  while ((count = std::fread(block.data(), 1, block.size(), file.get())) > 0) Update(block.data(), count);
  // A read error (a directory, an I/O failure) ends the loop before the end.
  if (std::feof(file.get()) == 0) return {};
  return HexDigest();
}

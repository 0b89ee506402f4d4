// A message digest over memory or a file, as lower-case hexadecimal text, on
// OpenSSL's EVP interface; SHA-1 on OpenSSL's SHA-1 functions.
//
// Threading: an object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// OpenSSL's digest records, used only through pointers here.
struct evp_md_st;
struct evp_md_ctx_st;

// OpenSSL's object id of SHA-1 (NID_sha1), the digest every user asks for.
inline constexpr int kSha1Nid = 64;

class CryptoHash {
 public:
  // A context ready for Update. Raises std::invalid_argument("Bad algorithm
  // passed to CryptoHash") when `nid` names no digest, std::bad_alloc when no
  // context can be made, std::runtime_error when it cannot be initialised.
  explicit CryptoHash(int nid);
  ~CryptoHash();
  CryptoHash(const CryptoHash&) = delete;
  CryptoHash& operator=(const CryptoHash&) = delete;

  // Restarts the digest, discarding what was added. Raises std::runtime_error.
  void Init();
  // Adds bytes. Raises std::runtime_error on failure.
  void Update(const void* data, size_t length);
  void Update(std::string_view bytes) { Update(bytes.data(), bytes.size()); }
  // Finishes the digest and returns it as lower-case hex. A further digest
  // needs Init first. Raises std::runtime_error on failure.
  std::string HexDigest();
  // Finishes the digest and writes its first `digits` lower-case hex digits
  // (fewer when the digest is shorter) to `out`; returns how many it wrote.
  // For a short name made of a digest, without the whole digest's text.
  std::size_t HexDigestPrefix(char* out, std::size_t digits);
  // Restarts the digest and returns the digest of the whole file; "" when the
  // file cannot be opened (logged) or read.
  std::string HashFile(const std::string& path);

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  struct DigestFree {
    void operator()(evp_md_st* algorithm) const;
  };
  struct Sha1State;
  // For SHA-1 alone; the EVP members below are then unused.
  std::unique_ptr<Sha1State> sha1_;
  // The digest fetched from its provider, when it could be; otherwise
  // algorithm_ is OpenSSL's built-in record of it.
  std::unique_ptr<evp_md_st, DigestFree> fetched_;
  const evp_md_st* algorithm_ = nullptr;
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
  // A context initialised once and never updated, copied over context_ by
  // Init; made by the first Init, so that an object hashing once has none.
  std::unique_ptr<evp_md_ctx_st, ContextFree> started_;
};

#include "foundation/text/CryptoHash.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/LogCapture.h"
#include "support/TempEnvironment.h"

namespace {

// FIPS 180-4 example digests.
constexpr const char* kSha1OfNothing = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
constexpr const char* kSha1OfAbc = "a9993e364706816aba3e25717850c26c9cd0d89d";
constexpr const char* kSha1OfMillionA = "34aa973cd4c4daa4f61eeb2bdbad27316534016f";

std::string Sha1(const std::string& bytes) {
  CryptoHash hash(kSha1Nid);
  hash.Update(bytes);
  return hash.HexDigest();
}

TEST(CryptoHashTest, Sha1OfKnownVectors) {
  EXPECT_EQ(Sha1(""), kSha1OfNothing);
  EXPECT_EQ(Sha1("abc"), kSha1OfAbc);
  EXPECT_EQ(Sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Sha1(std::string(1'000'000, 'a')), kSha1OfMillionA);
}

TEST(CryptoHashTest, UpdatesAccumulateAndInitRestarts) {
  CryptoHash hash(kSha1Nid);
  hash.Update("a", 1);
  hash.Update(std::string_view("bc"));
  EXPECT_EQ(hash.HexDigest(), kSha1OfAbc);
  hash.Init();
  hash.Update("ignored");
  hash.Init();
  EXPECT_EQ(hash.HexDigest(), kSha1OfNothing);
}

// One object restarted for digest after digest, as the naming of a listing's
// objects uses it: each digest is that of its own text alone, whether the
// one before was finished or left with more than a block added, and a
// restarted object's state never carries into the next digest.
TEST(CryptoHashTest, RestartedObjectGivesEachDigestAlone) {
  const struct {
    std::string text;
    const char* digest;
  } cases[] = {
      {"abc", kSha1OfAbc},
      {"", kSha1OfNothing},
      {std::string(200, 'a'), "e61cfffe0d9195a525fc6cf06ca2d77119c24a40"},
      {"abc", kSha1OfAbc},
  };
  CryptoHash hash(kSha1Nid);
  for (const bool leaveUnfinished : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text.size());
      if (leaveUnfinished) hash.Update(std::string(100, 'x'));
      hash.Init();
      hash.Update(c.text);
      char prefix[21];
      ASSERT_EQ(hash.HexDigestPrefix(prefix, sizeof(prefix)), sizeof(prefix));
      EXPECT_EQ(std::string_view(prefix, sizeof(prefix)), std::string_view(c.digest, sizeof(prefix)));
      hash.Init();
      hash.Update(c.text);
      EXPECT_EQ(hash.HexDigest(), c.digest);
    }
  }
}

// A prefix of the hex digest, of every length (odd ones end in the high
// digit of a byte), and no more than the digest has.
TEST(CryptoHashTest, HexPrefixIsTheStartOfTheHexDigest) {
  const std::string whole = kSha1OfAbc;
  CryptoHash hash(kSha1Nid);
  for (std::size_t digits = 0; digits <= whole.size() + 4; ++digits) {
    hash.Init();
    hash.Update("abc");
    std::string prefix(whole.size() + 8, '#');
    const std::size_t written = hash.HexDigestPrefix(prefix.data(), digits);
    EXPECT_EQ(written, std::min(digits, whole.size()));
    EXPECT_EQ(prefix, whole.substr(0, written) + std::string(prefix.size() - written, '#')) << digits;
  }
}

TEST(CryptoHashTest, OtherDigestsByTheirIds) {
  CryptoHash sha256(672);  // NID_sha256
  sha256.Update("abc");
  EXPECT_EQ(sha256.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CryptoHashTest, DigestsKnownByAnotherNameAndLeaveNoErrors) {
  // 65 (sha1WithRSAEncryption, "RSA-SHA1") names SHA-1 only as an alias that
  // no provider answers to; 672 is SHA-256 itself.
  const struct {
    int nid;
    const char* digestOfAbc;
  } cases[] = {
      {kSha1Nid, kSha1OfAbc},
      {65, kSha1OfAbc},
      {672, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nid);
    ERR_clear_error();
    CryptoHash hash(c.nid);
    EXPECT_EQ(ERR_peek_error(), 0UL);
    for (int round = 0; round < 2; ++round) {
      hash.Init();
      hash.Update("abc");
      EXPECT_EQ(hash.HexDigest(), c.digestOfAbc);
    }
  }
}

TEST(CryptoHashTest, BadAlgorithmIsRefused) {
  // 0 is no object, 6 is an RSA key type, not a digest.
  for (const int nid : {0, 6, -1, 999999}) {
    try {
      CryptoHash hash(nid);
      FAIL() << nid;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Bad algorithm passed to CryptoHash") << nid;
    }
  }
}

class HashFileTest : public testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = environment_.path(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  TempEnvironment environment_;
};

TEST_F(HashFileTest, HashesWholeFilesOfAnySize) {
  CryptoHash hash(kSha1Nid);
  hash.Update("discarded");
  EXPECT_EQ(hash.HashFile(write("empty", "")), kSha1OfNothing);
  EXPECT_EQ(hash.HashFile(write("abc", "abc")), kSha1OfAbc);
  // Several 4096-byte blocks and a partial one.
  EXPECT_EQ(hash.HashFile(write("million", std::string(1'000'000, 'a'))), kSha1OfMillionA);
  std::string blockAndOne(4097, 'x');
  blockAndOne.back() = 'y';
  EXPECT_EQ(hash.HashFile(write("block", blockAndOne)), Sha1(blockAndOne));
}

TEST_F(HashFileTest, MissingFileIsLoggedAndGivesNothing) {
  LogCapture log;
  const std::string missing = environment_.path("missing.bin");
  CryptoHash hash(kSha1Nid);
  EXPECT_EQ(hash.HashFile(missing), "");
  EXPECT_EQ(log.errorCount("CryptoHash: Failed to open file: " + missing), 1U);
}

TEST_F(HashFileTest, UnreadableFileGivesNothingWithoutALogLine) {
  LogCapture log;
  CryptoHash hash(kSha1Nid);
  EXPECT_EQ(hash.HashFile(environment_.root()), "");  // a folder opens but cannot be read
  EXPECT_EQ(log.count("CryptoHash"), 0U);
  EXPECT_EQ(hash.HashFile(write("abc", "abc")), kSha1OfAbc);
}

}  // namespace

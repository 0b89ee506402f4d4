/*
 * Pins the exact text of object ids and hashes with fixed SHA-1 values, so a change in how the
 * inputs are joined, cut or suffixed fails here.
 */
#include "dlna_server/ObjectIds.h"

#include <gtest/gtest.h>

#include <string>

#include "server_client/ServerConnection.h"
#include "support/ServerRecord.h"

namespace {

TEST(ObjectIdsTest, ObjectIdIsTheDigestOfKeyAndServerWithThePartNumberWhenSplit) {
  const ServerConnection local = ServerRecord(std::string(kLocalServerIdentifier), "", "");
  const ServerConnection remote = ServerRecord("2222222222222222222222222222222222222222", "http://10.0.0.2:32400/", "t");
  const struct {
    const char* name;
    const ServerConnection& server;
    int32_t partIndex;
    int32_t partCount;
    // The suffix is partIndex + 1 and appears only when partCount exceeds 1: index 1 of 2 ends in
    // "-2", while counts 0 and 1 both give the bare twenty digits.
    const char* expected;
  } cases[] = {
      {"single part", local, 0, 1, "d57cb4b7ed823e44ea87"},
      {"no parts", local, 0, 0, "d57cb4b7ed823e44ea87"},
      {"first of two", local, 0, 2, "d57cb4b7ed823e44ea87-1"},
      {"second of two", local, 1, 2, "d57cb4b7ed823e44ea87-2"},
      {"other server", remote, 0, 1, "e2fac58c34b5d852a869"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakeObjectId(c.server, "/library/metadata/42", c.partIndex, c.partCount), c.expected);
  }
}

TEST(ObjectIdsTest, ShortHashIsTheFirstTwentyHexDigitsOfTheDigest) {
  EXPECT_EQ(ShortHash("/library/metadata/42"), "e1a4c9550f719692f552");
  // Empty input still yields a digest, not an empty string.
  EXPECT_EQ(ShortHash(""), "da39a3ee5e6b4b0d3255");
  EXPECT_EQ(ShortHash("http://127.0.0.1:32400/photo/:/transcode?url=x"), "d22e59330efe9d81461e");
  // Starts non-empty to show that the digits go after the existing text instead of replacing it.
  std::string behind = "/proxy/";
  AppendShortHash(behind, "/library/metadata/42");
  EXPECT_EQ(behind, "/proxy/e1a4c9550f719692f552");
}

TEST(ObjectIdsTest, FullHashIsTheWholeDigestOfBothTextsInOrder) {
  EXPECT_EQ(FullHash("abc", ""), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // The texts are hashed as one run with no separator, so "ab" + "c" equals "abc" + "".
  EXPECT_EQ(FullHash("ab", "c"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(FullHash("", ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace

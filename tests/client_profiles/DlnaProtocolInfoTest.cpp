/*
 * Checks how a DlnaProtocolInfo is written as text and how its parameters are edited. Each test
 * fills a value through setParameter, setFlags or setSeekSupport and reads it back through
 * toString, getFlags, findParameter or parameters. The text has four fields joined by colons, and
 * the parameters form the fourth, joined by semicolons. The flags are kept as text too: eight
 * hexadecimal digits that getFlags and setFlags treat as one 32-bit word, then a tail of digits
 * that setFlags leaves alone.
 */
#include "client_profiles/DlnaProtocolInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

constexpr const char* kFlags = "DLNA.ORG_FLAGS";
constexpr const char* kDefaultFlagsText = "01500000000000000000000000000000";

// Skips three colons, each search starting one past the last hit, so for ":::X" the position goes
// 1, 2, 3 and "X" is returned. The text must hold three colons: a failed find returns npos, and
// npos + 1 wraps round to 0.
std::string FourthField(const DlnaProtocolInfo& info) {
  const std::string text = info.toString();
  size_t colon = 0;
  for (int i = 0; i < 3; ++i) colon = text.find(':', colon) + 1;
  return text.substr(colon);
}

TEST(DlnaProtocolInfoTest, NewValueHoldsOnlyTheDefaultFlags) {
  const DlnaProtocolInfo info;
  EXPECT_EQ(info.toString(), std::string(":::DLNA.ORG_FLAGS=") + kDefaultFlagsText);
  EXPECT_EQ(info.getFlags(kFlags), DlnaProtocolInfo::kDefaultFlags);
  ASSERT_EQ(info.parameters().size(), 1u);
  EXPECT_EQ(info.parameters()[0]->key, kFlags);
}

TEST(DlnaProtocolInfoTest, ParametersAreWrittenInTheFixedOrder) {
  DlnaProtocolInfo info;
  info.protocol = "http-get";
  info.network = "*";
  info.contentFormat = "video/vnd.dlna.mpeg-tts";
  // Set in the order CI, OP, PN but expected as PN, OP, CI, with the flags last although they were
  // in the list from the start. The written order therefore cannot come from the order of the
  // calls.
  info.setParameter("DLNA.ORG_CI", "1");
  info.setParameter("DLNA.ORG_OP", "10");
  info.setParameter("DLNA.ORG_PN", "AVC_TS_MP_HD_50_AC3_T");
  EXPECT_EQ(info.toString(),
            "http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=AVC_TS_MP_HD_50_AC3_T;DLNA.ORG_OP=10;DLNA.ORG_CI=1;"
            "DLNA.ORG_FLAGS=01500000000000000000000000000000");

  DlnaProtocolInfo ci;
  ci.setParameter("DLNA.ORG_CI", "0");
  EXPECT_EQ(FourthField(ci), std::string("DLNA.ORG_CI=0;DLNA.ORG_FLAGS=") + kDefaultFlagsText);

  DlnaProtocolInfo ps;
  ps.setParameter("DLNA.ORG_PS", "1,-1");
  ps.setParameter("DLNA.ORG_PN", "MP3");
  EXPECT_EQ(FourthField(ps), std::string("DLNA.ORG_PN=MP3;DLNA.ORG_PS=1,-1;DLNA.ORG_FLAGS=") + kDefaultFlagsText);
}

TEST(DlnaProtocolInfoTest, EmptyValuesAndOtherKeysAreLeftOut) {
  DlnaProtocolInfo info;
  info.setParameter("DLNA.ORG_PN", "");
  info.setParameter("DLNA.ORG_OP", "01");
  info.setParameter("DLNA.ORG_MAXSP", "2");
  info.setParameter("dlna.org_ci", "1");  // keys compare byte for byte
  EXPECT_EQ(FourthField(info), std::string("DLNA.ORG_OP=01;DLNA.ORG_FLAGS=") + kDefaultFlagsText);

  // Emptying a value hides it from the text but keeps its entry. MAXSP and the lower-case key
  // still have values here and stay unwritten, so the text shrinks to three colons while the list
  // counts five: flags, PN, OP, MAXSP and "dlna.org_ci".
  info.setParameter(kFlags, "");
  info.setParameter("DLNA.ORG_OP", "");
  EXPECT_EQ(info.toString(), ":::");
  EXPECT_EQ(info.parameters().size(), 5u);
}

TEST(DlnaProtocolInfoTest, SettingAKeyKeepsItsPlace) {
  DlnaProtocolInfo info;
  info.setParameter("DLNA.ORG_PN", "MP3");
  // The flags entry exists from construction, so it holds index 0 and PN, added first by the test,
  // gets index 1. Setting either key again changes the value in place and adds no entry.
  info.setParameter(kFlags, "8");
  info.setParameter("DLNA.ORG_PN", "LPCM");
  ASSERT_EQ(info.parameters().size(), 2u);
  EXPECT_EQ(info.parameters()[0]->key, kFlags);
  EXPECT_EQ(info.parameters()[0]->value, "8");
  EXPECT_EQ(info.parameters()[1]->value, "LPCM");
  EXPECT_EQ(info.findParameter("DLNA.ORG_PN")->value, "LPCM");
  EXPECT_EQ(info.findParameter("DLNA.ORG_OP"), nullptr);
  EXPECT_EQ(info.findParameter("dlna.org_pn"), nullptr);
}

TEST(DlnaProtocolInfoTest, CopiesAreIndependent) {
  DlnaProtocolInfo original;
  original.setParameter("DLNA.ORG_PN", "MP3");
  DlnaProtocolInfo copy = original;
  // The entries are reached through pointers, so a copy that shared them would change the original
  // as well. Both an added parameter and the built-in flags are changed in the copy to rule that
  // out.
  copy.setParameter("DLNA.ORG_PN", "LPCM");
  copy.setFlags(kFlags, 0);
  EXPECT_EQ(original.findParameter("DLNA.ORG_PN")->value, "MP3");
  EXPECT_EQ(original.getFlags(kFlags), DlnaProtocolInfo::kDefaultFlags);
}

TEST(DlnaProtocolInfoTest, GetFlagsReadsTheLeadingHexadecimalDigits) {
  struct Case {
    const char* value;  // nullptr: no flags parameter
    uint32_t flags;
  };
  // Reading stops at the first character that is not a hexadecimal digit, or after eight digits.
  // So "015x..." gives 0x015, "x15..." gives 0, and "123456789" gives 0x12345678 with the 9
  // ignored.
  const Case cases[] = {
      {kDefaultFlagsText, 0x01500000},
      {"ABCDEF01000000000000000000000000", 0xabcdef01},
      {"f1500000", 0xf1500000},
      {"0150000", 0x0150000},
      {"1", 0x1},
      {"015x0000000000000000000000000000", 0x015},
      {"x1500000000000000000000000000000", 0},
      {"123456789", 0x12345678},
      {"", 0},
      {nullptr, 0},
  };
  for (const Case& c : cases) {
    DlnaProtocolInfo info;
    if (c.value) {
      info.setParameter(kFlags, c.value);
      EXPECT_EQ(info.getFlags(kFlags), c.flags) << c.value;
    } else {
      // A new value already has kFlags, so the absent case has to ask for a key that was never
      // set.
      EXPECT_EQ(info.getFlags("DLNA.ORG_OTHER_FLAGS"), c.flags);
    }
  }
}

TEST(DlnaProtocolInfoTest, SetFlagsReplacesTheLeadingWordOnly) {
  struct Case {
    const char* before;  // nullptr: no parameter yet
    uint32_t flags;
    const char* after;
  };
  // The new word is written as eight lower-case digits over the first eight characters, and the
  // rest stays: "0150000012" with 0x1 becomes "00000001" followed by the old "12". A value of
  // seven characters or fewer is replaced by the word and 24 zeros.
  const Case cases[] = {
      {kDefaultFlagsText, 0x01500000 | 0x20000000, "21500000000000000000000000000000"},
      {kDefaultFlagsText, 0xABCDEF01, "abcdef01000000000000000000000000"},
      {"01500000ffffffffffffffffffffffff", 0x0, "00000000ffffffffffffffffffffffff"},
      {"0150000012", 0x1, "0000000112"},
      {"01500000", 0x2, "00000002"},
      // Too short to hold the word: replaced whole.
      {"0150000", 0x01500000, kDefaultFlagsText},
      {"", 0x7, "00000007000000000000000000000000"},
      {nullptr, 0x40000000, "40000000000000000000000000000000"},
  };
  for (const Case& c : cases) {
    DlnaProtocolInfo info;
    const std::string key = c.before ? kFlags : "DLNA.ORG_NEW_FLAGS";
    if (c.before) info.setParameter(key, c.before);
    info.setFlags(key, c.flags);
    ASSERT_NE(info.findParameter(key), nullptr);
    EXPECT_EQ(info.findParameter(key)->value, c.after) << (c.before ? c.before : "(absent)");
    EXPECT_EQ(info.getFlags(key), c.flags);
  }
}

TEST(DlnaProtocolInfoTest, SeekSupportOfTheLimitedModelIsInTheFlags) {
  struct Case {
    uint32_t before;
    int capability;
    uint32_t after;
  };
  constexpr uint32_t kBytes = DlnaProtocolInfo::kByteSeekFlag;
  constexpr uint32_t kTime = DlnaProtocolInfo::kTimeSeekFlag;
  constexpr uint32_t kBase = DlnaProtocolInfo::kDefaultFlags;
  // Each call decides both seek bits: it sets those the capability names and clears the others, so
  // going from time to bytes drops the time bit. A capability of 0 or 6 clears both, and the
  // remaining default bits survive.
  const Case cases[] = {
      {kBase, DlnaProtocolInfo::kSeekByBytes, kBase | kBytes},
      {kBase, DlnaProtocolInfo::kSeekByTime, kBase | kTime},
      {kBase, DlnaProtocolInfo::kSeekByBoth, kBase | kBytes | kTime},
      {kBase | kBytes | kTime, 0, kBase},
      {kBase | kBytes | kTime, DlnaProtocolInfo::kSeekByTime, kBase | kTime},
      {kBase | kTime, DlnaProtocolInfo::kSeekByBytes, kBase | kBytes},
      {kBase | kBytes | kTime, 6, kBase},
  };
  for (const Case& c : cases) {
    DlnaProtocolInfo info;
    info.setFlags(kFlags, c.before);
    info.setSeekSupport(DlnaProtocolInfo::kLimitedRandomAccess, c.capability);
    EXPECT_EQ(info.getFlags(kFlags), c.after) << "capability " << c.capability;
    EXPECT_EQ(info.findParameter("DLNA.ORG_OP"), nullptr);
    EXPECT_EQ(info.findParameter(kFlags)->value.substr(8), "000000000000000000000000");
  }
}

TEST(DlnaProtocolInfoTest, SeekSupportOfTheFullModelIsInTheOperations) {
  struct Case {
    int capability;
    const char* operations;
  };
  const Case cases[] = {
      {DlnaProtocolInfo::kSeekByBytes, "01"},
      {DlnaProtocolInfo::kSeekByTime, "10"},
      {DlnaProtocolInfo::kSeekByBoth, "11"},
      {0, "00"},
      {5, "00"},
  };
  for (const Case& c : cases) {
    DlnaProtocolInfo info;
    // The byte seek bit is set beforehand to show that the full model leaves the flags alone: they
    // still read 21500000 even for "00". In the operations text the first digit stands for time
    // and the second for bytes.
    info.setFlags(kFlags, DlnaProtocolInfo::kDefaultFlags | DlnaProtocolInfo::kByteSeekFlag);
    info.setSeekSupport(DlnaProtocolInfo::kFullRandomAccess, c.capability);
    EXPECT_EQ(FourthField(info), std::string("DLNA.ORG_OP=") + c.operations +
                                     ";DLNA.ORG_FLAGS=21500000000000000000000000000000")
        << "capability " << c.capability;
  }
}

}  // namespace

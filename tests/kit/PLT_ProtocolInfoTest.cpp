/*
 * Checks that PLT_ProtocolInfo splits a text at its first three colons into four fields and writes
 * it back unchanged, or ends up empty when a field is missing or a control byte occurs. A full
 * DLNA value feeds the split test and the prefix test, and a parameterized table adds accepted and
 * refused texts. The later tests take a second way in, the four-field constructor and Assign, and
 * hold it to the result of parsing the joined text.
 */
#include "kit/PLT_ProtocolInfo.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

constexpr const char* kDlnaVideo =
    "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520;DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
    "DLNA.ORG_FLAGS=01500000000000000000000000000000";

TEST(PltProtocolInfoTest, SplitsTheFourFieldsAndWritesThemBackUnchanged) {
  const PLT_ProtocolInfo info(kDlnaVideo);
  ASSERT_TRUE(info.IsValid());
  EXPECT_EQ(info.GetProtocol(), "http-get");
  EXPECT_EQ(info.GetMask(), "*");
  EXPECT_EQ(info.GetContentType(), "video/mp4");
  EXPECT_EQ(info.GetExtra(),
            "DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520;DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
            "DLNA.ORG_FLAGS=01500000000000000000000000000000");
  // The text must come back byte for byte, so the DLNA parameters may be neither reordered nor
  // normalized.
  EXPECT_EQ(info.ToString(), kDlnaVideo);
  EXPECT_EQ(PLT_ProtocolInfo(info.ToString()), info);
}

struct ProtocolInfoCase {
  const char* text;
  bool valid;
};

// GoogleTest finds this overload through the namespace of its argument's type, so it must stay in
// the same namespace as ProtocolInfoCase. PrintToString quotes the text and escapes control bytes
// in the test output.
void PrintTo(const ProtocolInfoCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }

class PltProtocolInfoCaseTest : public testing::TestWithParam<ProtocolInfoCase> {};

TEST_P(PltProtocolInfoCaseTest, ValidTextsRoundTripAndOthersAreEmpty) {
  const PLT_ProtocolInfo info(GetParam().text);
  EXPECT_EQ(info.IsValid(), GetParam().valid);
  if (GetParam().valid) {
    EXPECT_EQ(info.ToString(), GetParam().text);
  } else {
    // A refused text leaves no partial result: for "http-get" alone even GetProtocol must be
    // empty, although that field could be read.
    EXPECT_EQ(info.ToString(), "");
    EXPECT_EQ(info.GetProtocol(), "");
    EXPECT_EQ(info.GetExtra(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PltProtocolInfoCaseTest,
    testing::Values(ProtocolInfoCase{"http-get:*:audio/mpeg:*", true},
                    ProtocolInfoCase{"http-get:*:application/vnd.apple.mpegurl:DLNA.ORG_PN=HLS", true},
                    ProtocolInfoCase{"rtsp-rtp-udp:*:video/mp4:a=b:c", true},  // ":" in the fourth field
                    ProtocolInfoCase{"", false}, ProtocolInfoCase{"http-get", false},
                    ProtocolInfoCase{"http-get:*:video/mp4", false}, ProtocolInfoCase{"http-get:*:video/mp4:", false},
                    ProtocolInfoCase{":*:video/mp4:*", false}, ProtocolInfoCase{"http-get::video/mp4:*", false},
                    ProtocolInfoCase{"http-get:*::*", false},
                    ProtocolInfoCase{"http-get:*:video/mp4:*\r\nX-Evil: 1", false},
                    ProtocolInfoCase{"http-get:*:video/mp4:DLNA.ORG_PN=A\tB", false}));

// Fed every prefix of a real value: only prefixes with four non-empty fields
// are valid, and those write back exactly the prefix.
TEST(PltProtocolInfoTest, EveryPrefixIsParsedSafely) {
  const std::string text = kDlnaVideo;
  // Index of the first character after the third colon. The colons stand at 8, 10 and 20, so this
  // is 21: a prefix of 21 characters ends in the colon and has an empty fourth field, while one of
  // 22 ends in "D" and is the first valid one.
  const std::size_t fourthField = text.find(':', text.find(':', text.find(':') + 1) + 1) + 1;
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const std::string prefix = text.substr(0, cut);
    const PLT_ProtocolInfo info(prefix);
    EXPECT_EQ(info.IsValid(), cut > fourthField) << prefix;
    if (info.IsValid()) {
      EXPECT_EQ(info.ToString(), prefix);
    }
  }
}

// Made from its fields, a value is the one parsing the joined text gives,
// also when a field holds ':' (which moves the split), is empty or holds a
// control byte.
TEST(PltProtocolInfoTest, FromFieldsIsTheJoinedTextParsed) {
  struct Fields {
    const char* protocol;
    const char* network;
    const char* contentType;
    const char* extra;
  };
  // Colons inside a field shift the split. "video:mp4" as content type joins to
  // "http-get:*:video:mp4:DLNA.ORG_CI=1", which parses as type "video" and extra
  // "mp4:DLNA.ORG_CI=1", still valid. A content type of ":" gives "http-get:*:::*", whose third
  // field is empty, so the value is invalid.
  for (const Fields& f : {Fields{"http-get", "*", "video/mp4", "DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000"},
                          Fields{"http-get", "*", "audio/mpeg", "*"},
                          Fields{"http-get", "*", "video/mp4", "a=b:c"},
                          Fields{"http-get", "*", "video:mp4", "DLNA.ORG_CI=1"},
                          Fields{"http-get:x", "*", "video/mp4", "*"},
                          Fields{"http-get", "*", "video/mp4:", "*"},
                          Fields{"http-get", "*", ":", "*"},
                          Fields{"http-get", "*", "", "*"},
                          Fields{"", "*", "video/mp4", "*"},
                          Fields{"http-get", "", "video/mp4", "*"},
                          Fields{"http-get", "*", "video/mp4", ""},
                          Fields{"http-get", "*", "video/mp4\r\nX-Evil: 1", "*"},
                          Fields{"http-get", "*", "video/mp4", "DLNA.ORG_PN=A\tB"}}) {
    const std::string joined = std::string(f.protocol) + ":" + f.network + ":" + f.contentType + ":" + f.extra;
    const PLT_ProtocolInfo fromFields(f.protocol, f.network, f.contentType, f.extra);
    const PLT_ProtocolInfo parsed(joined);
    EXPECT_EQ(fromFields, parsed) << testing::PrintToString(joined);
    EXPECT_EQ(fromFields.ToString(), parsed.ToString()) << testing::PrintToString(joined);
    // Assigned over a value, valid or not, whatever it held before.
    for (const PLT_ProtocolInfo& before :
         {PLT_ProtocolInfo(), PLT_ProtocolInfo("http-get:*:video/x-matroska:DLNA.ORG_PN=AVC_MKV_HP_HD;DLNA.ORG_CI=1")}) {
      // Assign changes its object, so each round works on a copy of the earlier value.
      PLT_ProtocolInfo assigned = before;
      assigned.Assign(f.protocol, f.network, f.contentType, f.extra);
      EXPECT_EQ(assigned, parsed) << testing::PrintToString(joined);
    }
  }
}

// A control byte anywhere, whichever byte and wherever it stands in a long
// field, makes the value invalid, parsed or made from fields; bytes next to
// the control ranges do not.
TEST(PltProtocolInfoTest, ControlBytesAreFoundAtEveryPosition) {
  const std::string extra =
      "DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000";
  // The counter is an int because an unsigned char could not reach 256 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    const bool control = byte < 0x20 || byte == 0x7F;
    for (std::size_t at = 0; at < extra.size(); ++at) {
      std::string changed = extra;
      // Where char is signed, bytes from 0x80 up become negative here. They must still count as
      // valid, so a check that compares plain char with 0x20 would fail this test.
      changed[at] = static_cast<char>(byte);
      const PLT_ProtocolInfo fromFields("http-get", "*", "video/mp4", changed);
      const PLT_ProtocolInfo parsed("http-get:*:video/mp4:" + changed);
      ASSERT_EQ(fromFields.IsValid(), !control) << "byte " << byte << " at " << at;
      ASSERT_EQ(parsed.IsValid(), !control) << "byte " << byte << " at " << at;
    }
  }
}

TEST(PltProtocolInfoTest, DefaultValueIsInvalid) {
  EXPECT_FALSE(PLT_ProtocolInfo().IsValid());
  EXPECT_EQ(PLT_ProtocolInfo().ToString(), "");
}

}  // namespace

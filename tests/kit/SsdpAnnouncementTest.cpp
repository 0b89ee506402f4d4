/*
 * Tests how SSDP messages become announcements. Two helpers are checked alone with tables:
 * UuidOfUsn takes the device id from a USN, and MaxAgeOf takes the lifetime from a cache header.
 * The other tests run raw text through ParseSsdpMessage and then ReadSsdpAnnouncement, which
 * either yields kind, uuid, target, location and lifetime or refuses the message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kit/SsdpAnnouncement.h"

namespace {

// The "uuid:" prefix matches in any case, but the id keeps its own case. The id ends at "::", so
// "uuid:::upnp:rootdevice" has an empty one and is refused, as are ids with a blank or a control
// byte.
TEST(SsdpAnnouncementTest, UuidOfUsn) {
  struct Case {
    const char* usn;
    std::optional<std::string> uuid;
  };
  const Case cases[] = {
      {"uuid:abc-123::upnp:rootdevice", "abc-123"},
      {"uuid:abc-123", "abc-123"},
      {"UUID:Abc::urn:schemas-upnp-org:device:MediaRenderer:1", "Abc"},
      {"uuid:", std::nullopt},
      {"uuid:::upnp:rootdevice", std::nullopt},
      {"abc-123::upnp:rootdevice", std::nullopt},
      {"uuid:abc 123", std::nullopt},
      {"uuid:abc\x7f", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usn);
    EXPECT_EQ(UuidOfUsn(c.usn), c.uuid);
  }
  // An id may have up to 128 characters; one more and it is refused rather than shortened.
  EXPECT_EQ(UuidOfUsn("uuid:" + std::string(128, 'a')), std::string(128, 'a'));
  EXPECT_EQ(UuidOfUsn("uuid:" + std::string(129, 'a')), std::nullopt);
}

TEST(SsdpAnnouncementTest, MaxAgeOfCacheControl) {
  struct Case {
    const char* value;
    std::optional<int> seconds;
  };
  // Zero is a real lifetime and differs from nullopt, which means no usable value. The ten-digit
  // 1234567890 would fit a 32-bit int, yet it is refused, so the accepted range ends below that of
  // the type.
  const Case cases[] = {
      {"max-age=1800", 1800},
      {"MAX-AGE = 60", 60},
      {"no-cache=\"Ext\", max-age=5000", 5000},
      {"max-age=0", 0},
      {"max-age=", std::nullopt},
      {"max-age=-5", std::nullopt},
      {"max-age=12x", std::nullopt},
      {"max-age=1234567890", std::nullopt},
      {"no-cache", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(MaxAgeOf(c.value), c.seconds);
  }
}

TEST(SsdpAnnouncementTest, ReadsAliveByeByeAndAnswers) {
  const std::optional<SsdpMessage> alive = ParseSsdpMessage(
      "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=90\r\n"
      "LOCATION: http://10.0.0.5:8080/d.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
      "USN: uuid:dev-1::upnp:rootdevice\r\n\r\n");
  ASSERT_TRUE(alive);
  std::optional<SsdpAnnouncement> read = ReadSsdpAnnouncement(*alive);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, SsdpAnnouncement::Kind::Alive);
  EXPECT_EQ(read->uuid, "dev-1");
  EXPECT_EQ(read->target, "upnp:rootdevice");
  EXPECT_EQ(read->location, "http://10.0.0.5:8080/d.xml");
  EXPECT_EQ(read->maxAge, 90);

  // A search answer has no NTS and names its target in ST instead of NT, yet it reads as Alive.
  // Without CACHE-CONTROL the lifetime stays nullopt, and no default is filled in.
  const std::optional<SsdpMessage> answer = ParseSsdpMessage(
      "HTTP/1.1 200 OK\r\nLOCATION: http://10.0.0.5/d.xml\r\nST: upnp:rootdevice\r\n"
      "USN: uuid:dev-1::upnp:rootdevice\r\n\r\n");
  ASSERT_TRUE(answer);
  read = ReadSsdpAnnouncement(*answer);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, SsdpAnnouncement::Kind::Alive);
  EXPECT_EQ(read->maxAge, std::nullopt);

  // A bye-bye needs no LOCATION, unlike an alive message.
  const std::optional<SsdpMessage> byebye = ParseSsdpMessage(
      "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nNTS: ssdp:byebye\r\nUSN: uuid:dev-1::upnp:rootdevice\r\n\r\n");
  ASSERT_TRUE(byebye);
  read = ReadSsdpAnnouncement(*byebye);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->kind, SsdpAnnouncement::Kind::ByeBye);
  EXPECT_EQ(read->uuid, "dev-1");
}

TEST(SsdpAnnouncementTest, RefusesWhatDoesNotDescribeADevice) {
  const char* messages[] = {
      // a search
      "M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: upnp:rootdevice\r\n\r\n",
      // an answer that is not 200
      "HTTP/1.1 404 Not Found\r\nLOCATION: http://h/d\r\nST: x\r\nUSN: uuid:a\r\n\r\n",
      // unknown NTS
      "NOTIFY * HTTP/1.1\r\nLOCATION: http://h/d\r\nNT: x\r\nNTS: ssdp:update\r\nUSN: uuid:a\r\n\r\n",
      // alive without LOCATION
      "NOTIFY * HTTP/1.1\r\nNT: x\r\nNTS: ssdp:alive\r\nUSN: uuid:a\r\n\r\n",
      // without NT
      "NOTIFY * HTTP/1.1\r\nLOCATION: http://h/d\r\nNTS: ssdp:alive\r\nUSN: uuid:a\r\n\r\n",
      // a USN without uuid
      "NOTIFY * HTTP/1.1\r\nLOCATION: http://h/d\r\nNT: x\r\nNTS: ssdp:alive\r\nUSN: a::x\r\n\r\n",
  };
  for (const char* text : messages) {
    SCOPED_TRACE(text);
    const std::optional<SsdpMessage> message = ParseSsdpMessage(text);
    // Each text must first parse as an SSDP message, so that the refusal below comes from
    // ReadSsdpAnnouncement and not from broken syntax.
    ASSERT_TRUE(message);
    EXPECT_FALSE(ReadSsdpAnnouncement(*message));
  }
}

}  // namespace

/*
 * Checks how SSDP datagrams are parsed into a kind, a status and headers, and how they are written
 * back as text. Well-formed samples are read first, then malformed ones, then input at the header
 * limit and cut at each length. The last test feeds the writer's output to the parser, so the two
 * must agree on the format.
 */
#include "kit/SsdpMessage.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// The spaces around the ST value are deliberate: the parser has to trim them for the lookup to
// match.
const std::string kSearch =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX: 2\r\n"
    "ST:   upnp:rootdevice  \r\n"
    "\r\n";

TEST(SsdpMessageTest, ReadsEachKindWithItsHeaders) {
  const auto search = ParseSsdpMessage(kSearch);
  ASSERT_TRUE(search);
  EXPECT_EQ(search->kind, SsdpMessage::Kind::Search);
  EXPECT_EQ(search->header("st"), "upnp:rootdevice");
  EXPECT_EQ(search->header("Man"), "\"ssdp:discover\"");
  EXPECT_EQ(search->header("USN"), std::nullopt);

  // Bare line feeds and a missing closing empty line are both accepted.
  const auto notify = ParseSsdpMessage("NOTIFY * HTTP/1.1\nNT: upnp:rootdevice\nNTS: ssdp:byebye\n");
  ASSERT_TRUE(notify);
  EXPECT_EQ(notify->kind, SsdpMessage::Kind::Notify);
  EXPECT_EQ(notify->header("NTS"), "ssdp:byebye");

  const auto answer = ParseSsdpMessage("HTTP/1.1 200 OK\r\nEXT:\r\nST: ssdp:all\r\n\r\n");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, SsdpMessage::Kind::Response);
  EXPECT_EQ(answer->status, 200);
  // A header present without a value reads as an empty string, whereas an absent one gives
  // nullopt.
  EXPECT_EQ(answer->header("EXT"), "");
}

TEST(SsdpMessageTest, RefusesWhatIsNotSsdp) {
  // The s suffix keeps the bytes after the embedded NUL; as a plain literal the text would end at
  // "NT: a".
  const std::string refused[] = {
      "",
      "GET / HTTP/1.1\r\n\r\n",
      "M-SEARCH * HTTP/1.0\r\n\r\n",
      "m-search * HTTP/1.1\r\n\r\n",
      "HTTP/1.1 2x0 OK\r\n\r\n",
      "HTTP/1.1 20\r\n\r\n",
      "HTTP/1.1 2000 OK\r\n\r\n",
      "NOTIFY * HTTP/1.1\r\nno colon here\r\n\r\n",
      "NOTIFY * HTTP/1.1\r\n: empty name\r\n\r\n",
      "NOTIFY * HTTP/1.1\r\nNT: a\r\n folded\r\n\r\n",
      "NOTIFY * HTTP/1.1\r\nBad Name: x\r\n\r\n",
      "NOTIFY * HTTP/1.1\r\nNT: a\0b\r\n\r\n"s,
      "NOTIFY * HTTP/1.1\r\n" + std::string(kMaxSsdpDatagram, 'x'),
  };
  for (const std::string& text : refused) EXPECT_FALSE(ParseSsdpMessage(text)) << text.substr(0, 40);
}

TEST(SsdpMessageTest, BoundsTheNumberOfHeaders) {
  std::string text = "NOTIFY * HTTP/1.1\r\n";
  for (std::size_t i = 0; i < kMaxSsdpHeaders; ++i) text += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_TRUE(ParseSsdpMessage(text + "\r\n"));
  // One header over the limit refuses the whole message instead of dropping the extra one.
  EXPECT_FALSE(ParseSsdpMessage(text + "One-More: v\r\n\r\n"));
}

TEST(SsdpMessageTest, EveryCutOfADatagramParsesOrIsRefusedCleanly) {
  for (std::size_t length = 0; length <= kSearch.size(); ++length) {
    const auto cut = ParseSsdpMessage(std::string_view(kSearch).substr(0, length));
    // A cut inside the start line is refused; after it, what was read is kept.
    if (length < std::string("M-SEARCH * HTTP/1.1").size()) {
      EXPECT_FALSE(cut) << length;
    } else if (cut) {
      // The four are HOST, MAN, MX and ST. A cut inside a header name leaves a line without a
      // colon, so refusal is allowed here too.
      EXPECT_LE(cut->headers.size(), 4u);
    }
  }
}

TEST(SsdpMessageTest, WritesStartLineHeadersAndTheEmptyLine) {
  const std::string text = WriteSsdpMessage("NOTIFY * HTTP/1.1", {{"NT", "upnp:rootdevice"}, {"EXT", ""}});
  EXPECT_EQ(text, "NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\nEXT: \r\n\r\n");
  const auto back = ParseSsdpMessage(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->header("nt"), "upnp:rootdevice");
}

}  // namespace

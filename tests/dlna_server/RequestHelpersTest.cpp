/*
 * Pins down the small helpers that read incoming requests: the key and address a client is known
 * by, its stored preferences, path and query splitting, header copying and header dumps for the
 * log. The client tests build a ClientRequest, whose context joins a request with a local and a
 * remote socket address, and hand that context to the helper. The other tests work on bare
 * requests, header sets and URLs.
 */
#include "dlna_server/RequestHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_profiles/ClientPreferences.h"
#include "kit/NPT_HttpMessage.h"
#include "kit/NPT_HttpUrl.h"
#include "kit/PLT_HttpRequestContext.h"

namespace {

NPT_SocketAddress AddressOf(const char* dotted, uint16_t port) {
  NPT_IpAddress address;
  EXPECT_TRUE(address.Parse(dotted));
  return NPT_SocketAddress(address, port);
}

// A request from `remote` with the given headers, and its context.
struct ClientRequest {
  ClientRequest(const char* remote, uint16_t port, std::vector<std::pair<const char*, const char*>> headers)
      : request("http://192.168.1.2:32469/object/abc", "GET"),
        context(request, NPT_HttpRequestContext(AddressOf("192.168.1.2", 32469), AddressOf(remote, port))) {
    // Added once context exists, so context has to refer to request rather than to an earlier
    // copy, or the helpers would not see these headers.
    for (const auto& [name, value] : headers) request.GetHeaders().AddHeader(name, value);
  }
  NPT_HttpRequest request;
  PLT_HttpRequestContext context;
};

TEST(RequestHelpersTest, ClientKeyNamesDeviceAndAddressButNotPort) {
  const ClientRequest tv("192.168.1.20", 50000, {{"User-Agent", "Renderer/1.0"}, {"X-AV-Client-Info", "model=x"}});
  // The literal fixes the derivation itself; the comparisons below would also hold for a different
  // formula.
  EXPECT_EQ(ClientKeyForRequest(tv.context), "5cedb555c2800d10b78adbe60a9681a91ccede29");
  const ClientRequest otherPort("192.168.1.20", 50001, {{"User-Agent", "Renderer/1.0"}, {"X-AV-Client-Info", "model=x"}});
  EXPECT_EQ(ClientKeyForRequest(otherPort.context), ClientKeyForRequest(tv.context));
  const ClientRequest otherAddress("192.168.1.21", 50000,
                                   {{"User-Agent", "Renderer/1.0"}, {"X-AV-Client-Info", "model=x"}});
  EXPECT_NE(ClientKeyForRequest(otherAddress.context), ClientKeyForRequest(tv.context));
  const ClientRequest withoutInfo("192.168.1.20", 50000, {{"user-agent", "Renderer/1.0"}});
  EXPECT_EQ(ClientKeyForRequest(withoutInfo.context), "c8b6c79287f467538f6aa81d24d7ae07a918eda8");
  EXPECT_EQ(ClientAddress(tv.context), "192.168.1.20");
}

TEST(RequestHelpersTest, PreferencesAreFoundByTheClientsAddressOnly) {
  auto byAddress = MakeClientPreferences("10.77.0.5");
  byAddress->musicBitrate = 320;
  // The list is a process-wide singleton and nothing here takes the entries out again, so other
  // tests in the same binary cannot count on these addresses being unknown.
  AddClientPreferences(ClientPreferencesList::GetSingleton(), byAddress);
  // An entry keyed by a profile name that looks like an address never matches.
  auto byProfile = MakeClientPreferences("10.77.0.6");
  byProfile->keyKind = ClientPreferences::kClientKey;
  AddClientPreferences(ClientPreferencesList::GetSingleton(), byProfile);

  const ClientRequest known("10.77.0.5", 4000, {});
  const auto found = ClientPreferencesForRequest(known.context);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->musicBitrate, 320);
  EXPECT_FALSE(ClientPreferencesForRequest(ClientRequest("10.77.0.6", 4000, {}).context));
  EXPECT_FALSE(ClientPreferencesForRequest(ClientRequest("10.77.0.7", 4000, {}).context));
}

TEST(RequestHelpersTest, PathSplitsIntoNonEmptyComponents) {
  EXPECT_EQ(SplitUrlPath("/object/abc/file.mkv"), (std::vector<std::string>{"object", "abc", "file.mkv"}));
  EXPECT_EQ(SplitUrlPath("//proxy///key/"), (std::vector<std::string>{"proxy", "key"}));
  EXPECT_TRUE(SplitUrlPath("/").empty());
  EXPECT_TRUE(SplitUrlPath("").empty());
}

TEST(RequestHelpersTest, CopyHeaderAddsNonEmptyValuesOnly) {
  NPT_HttpRequest source("http://127.0.0.1/", "GET");
  source.GetHeaders().AddHeader("User-Agent", "Renderer/1.0");
  source.GetHeaders().AddHeader("Range", "");
  NPT_HttpRequest target("http://127.0.0.1/", "GET");
  target.GetHeaders().AddHeader("User-Agent", "Earlier");

  EXPECT_TRUE(CopyHeader(target, source, "user-agent"));
  EXPECT_FALSE(CopyHeader(target, source, "Range"));
  EXPECT_FALSE(CopyHeader(target, source, "Accept"));
  // The copy is appended beside the earlier value and carries the name as the caller spelled it,
  // not the source's User-Agent.
  EXPECT_EQ(FormatHeaders(target.GetHeaders()), "User-Agent: Earlier; user-agent: Renderer/1.0");
  EXPECT_EQ(FormatHeaders(NPT_HttpHeaders()), "");
}

// Header dumps stay on their log line and bounded, whatever a value holds.
TEST(RequestHelpersTest, FormattedHeadersCarryEachValueAsLoggableText) {
  NPT_HttpHeaders headers;
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // b would become part of the first escape.
  headers.AddHeader("X-Odd", "a\x01" "b\x7f");
  headers.AddHeader("User-Agent", std::string(1000, 'u'));
  EXPECT_EQ(FormatHeaders(headers), "X-Odd: a\\x01b\\x7f; User-Agent: " + std::string(256, 'u') + "... (1000 bytes)");
}

TEST(RequestHelpersTest, QueryParametersMatchNamesExactlyAndDecodeValues) {
  // Of two albumArt parameters the first wins, a plus sign stays a plus sign, and broken escapes
  // such as %zz pass through unchanged. A parameter without a value is found with an empty string,
  // which only the returned flag tells apart from a missing one.
  const struct {
    const char* url;
    const char* name;
    bool found;
    const char* value;
  } cases[] = {
      {"http://h/p?albumArt=true", "albumArt", true, "true"},
      {"http://h/p?a=1&albumArt=TRUE&albumArt=false", "albumArt", true, "TRUE"},
      {"http://h/p?albumart=true", "albumArt", false, ""},
      {"http://h/p?url=http%3A%2F%2Fh%2Fx%3Fa%3D1+2", "url", true, "http://h/x?a=1+2"},
      {"http://h/p?bad=%zz%4", "bad", true, "%zz%4"},
      {"http://h/p?flag&x=", "flag", true, ""},
      {"http://h/p?x=", "x", true, ""},
      {"http://h/p", "x", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string value;
    EXPECT_EQ(GetQueryParameter(NPT_HttpUrl(c.url), c.name, value), c.found);
    EXPECT_EQ(value, c.value);
  }
  // The value is matched whatever its case, while the name needs its exact spelling and 1 does not
  // count as true.
  EXPECT_TRUE(IsAlbumArtRequest(NPT_HttpUrl("http://h/p?albumArt=TRUE")));
  EXPECT_FALSE(IsAlbumArtRequest(NPT_HttpUrl("http://h/p?albumart=true")));
  EXPECT_FALSE(IsAlbumArtRequest(NPT_HttpUrl("http://h/p?albumArt=1")));
}

}  // namespace

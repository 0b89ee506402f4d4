/*
 * Tests the two steps that read a SOAP call: ParseSoapActionHeader splits the header into service
 * type and action, and ParseSoapRequest reads the arguments from a body that has to match that
 * action. One complete Browse envelope serves as the good input, and most of the refused bodies
 * are much smaller shapes or cuts of it. A refusal has to come with a reason but without an error
 * in the log.
 */
#include "kit/SoapRequest.h"

#include <string>

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace {

constexpr const char* kBrowseServiceType = "urn:schemas-upnp-org:service:ContentDirectory:1";

const std::string kBrowse =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
    "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
    "<ObjectID>0</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag>"
    "<Filter>dc:title,res@size</Filter><StartingIndex>0</StartingIndex><RequestedCount>20</RequestedCount>"
    "<SortCriteria></SortCriteria><SearchCriteria>dc:title = &quot;a&lt;b&amp;c&quot;</SearchCriteria>"
    "</u:Browse></s:Body></s:Envelope>";

SoapActionName Browse() { return {kBrowseServiceType, "Browse"}; }

TEST(SoapActionHeaderTest, SplitsServiceAndAction) {
  struct Case {
    std::string header;
    // nullopt means that the header must be refused.
    std::optional<std::pair<std::string, std::string>> expected;
  };
  // Quotes are optional but must come as a pair, and blanks around them are dropped. Both sides of
  // the "#" must be non-empty.
  const Case cases[] = {
      {"\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"", {{kBrowseServiceType, "Browse"}}},
      {"urn:schemas-upnp-org:service:ContentDirectory:1#Browse", {{kBrowseServiceType, "Browse"}}},
      {"  \"urn:x#A\" ", {{"urn:x", "A"}}},
      {"\"urn:x#A", std::nullopt},
      {"urn:x#A\"", std::nullopt},
      {"\"urn:x\"", std::nullopt},
      {"\"#A\"", std::nullopt},
      {"\"urn:x#\"", std::nullopt},
      {"\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseSoapActionHeader(c.header);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.header;
    if (parsed) {
      EXPECT_EQ(parsed->serviceType, c.expected->first) << c.header;
      EXPECT_EQ(parsed->action, c.expected->second) << c.header;
    }
  }
}

TEST(SoapRequestTest, ReadsTheArgumentsInOrder) {
  std::string reason;
  const auto request = ParseSoapRequest(kBrowse, Browse(), reason);
  ASSERT_TRUE(request) << reason;
  ASSERT_EQ(request->arguments.size(), 7u);
  EXPECT_EQ(request->arguments[0], (std::pair<std::string, std::string>{"ObjectID", "0"}));
  EXPECT_EQ(request->argument("Filter"), "dc:title,res@size");
  // An argument that is present but empty gives "", while an unknown name gives nullopt. Names are
  // case-sensitive, as "objectid" below shows.
  EXPECT_EQ(request->argument("SortCriteria"), "");
  EXPECT_EQ(request->argument("SearchCriteria"), "dc:title = \"a<b&c\"");
  EXPECT_EQ(request->argument("objectid"), std::nullopt);
}

TEST(SoapRequestTest, RefusesOtherShapesWithAReasonAndNoLogLines) {
  // The capture has to exist before the first parse, or earlier log lines would be missed.
  const LogCapture log;
  const std::string envelope = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">";
  // In the oversized entry the envelope itself is good and XML allows trailing blanks, so only its
  // length can be the cause. The last entry passes its length, 34, because a plain C string would
  // end at the first zero byte and leave just "<".
  const std::string refused[] = {
      "",
      "not xml",
      "<a><b></a>",
      "<Browse><ObjectID>0</ObjectID></Browse>",
      envelope + "</s:Envelope>",
      envelope + "<s:Body/></s:Envelope>",
      envelope + "<s:Body><u:Search xmlns:u=\"urn:x\"/></s:Body></s:Envelope>",
      kBrowse + std::string(kMaxSoapBody, ' '),
      // Looks like UCS-4: the library's failed conversion must not be logged.
      std::string("<\0\0\0\0\0\0\0\0sion=\"1etP/s:Env)elope>\r\n", 34),
  };
  for (const std::string& body : refused) {
    std::string reason;
    EXPECT_FALSE(ParseSoapRequest(body, Browse(), reason)) << body.substr(0, 60);
    EXPECT_FALSE(reason.empty()) << body.substr(0, 60);
  }
  EXPECT_EQ(log.count("ERROR"), 0u);
}

TEST(SoapRequestTest, EveryCutOfABodyIsRefusedCleanly) {
  // The bound leaves out the full length, which is the valid body. The longest cut lacks only the
  // final ">" and must still be refused.
  for (std::size_t length = 0; length < kBrowse.size(); ++length) {
    std::string reason;
    EXPECT_FALSE(ParseSoapRequest(kBrowse.substr(0, length), Browse(), reason)) << length;
  }
}

}  // namespace

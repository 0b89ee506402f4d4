/*
 * Checks how a device description document, fetched from a known location, becomes a device object
 * or is refused with an error text. A complete document is read field by field, then the choice of
 * base URL is tried with missing and unsuitable values. The remaining tests feed in broken,
 * incomplete and hostile XML. All of them share one location, whose host and port decide what the
 * base URL may be and what it falls back to.
 */
#include <gtest/gtest.h>

#include <string>

#include "kit/UpnpDeviceDescription.h"

namespace {

// The port and the path both matter below: the fallback base URL keeps the port and drops
// /desc/root.xml.
const NPT_HttpUrl kLocation("http://192.168.1.20:49152/desc/root.xml");

// Wraps the parts that vary in a valid envelope. An empty urlBase leaves the URLBase element out
// altogether, as the element's tags are part of the argument.
std::string Description(const std::string& urlBase, const std::string& deviceBody) {
  return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion>" +
         urlBase + "<device>" + deviceBody + "</device></root>";
}

TEST(UpnpDeviceDescriptionTest, ReadsFieldsServicesAndUrlBase) {
  // The URLBase names the location's host but another port, 1234 instead of 49152, and is still
  // accepted.
  const std::string text =
      Description("<URLBase>http://192.168.1.20:1234/base/</URLBase>",
                  "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
                  "<friendlyName> Living &amp; Room </friendlyName><manufacturer>Maker</manufacturer>"
                  "<manufacturerURL>http://maker.example/</manufacturerURL><modelDescription>A TV</modelDescription>"
                  "<modelName>TV-1</modelName><modelNumber>42</modelNumber><modelURL>http://maker.example/tv</modelURL>"
                  "<serialNumber>SN9</serialNumber><UDN>uuid:5a1b-77</UDN>"
                  "<serviceList><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>"
                  "<serviceId>urn:upnp-org:serviceId:AVTransport</serviceId><SCPDURL>/avt.xml</SCPDURL>"
                  "<controlURL>/avt/control</controlURL><eventSubURL>/avt/event</eventSubURL></service>"
                  "<service><serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType>"
                  "<serviceId>urn:upnp-org:serviceId:RenderingControl</serviceId><SCPDURL>/rc.xml</SCPDURL>"
                  "<controlURL>/rc/control</controlURL><eventSubURL>/rc/event</eventSubURL></service></serviceList>");
  std::string error;
  const PLT_DeviceDataReference device = ParseDeviceDescription(text, kLocation, error);
  ASSERT_TRUE(device) << error;
  EXPECT_EQ(device->GetType(), "urn:schemas-upnp-org:device:MediaRenderer:1");
  // The "uuid:" prefix of the UDN is removed.
  EXPECT_EQ(device->GetUUID(), "5a1b-77");
  const PLT_DeviceFields& fields = device->GetFields();
  // Outer spaces are trimmed and the &amp; reference is decoded, while the spaces inside the name
  // stay.
  EXPECT_EQ(fields.friendlyName, "Living & Room");
  EXPECT_EQ(fields.manufacturer, "Maker");
  EXPECT_EQ(fields.manufacturerURL, "http://maker.example/");
  EXPECT_EQ(fields.modelDescription, "A TV");
  EXPECT_EQ(fields.modelName, "TV-1");
  EXPECT_EQ(fields.modelNumber, "42");
  EXPECT_EQ(fields.modelURL, "http://maker.example/tv");
  EXPECT_EQ(fields.serialNumber, "SN9");
  ASSERT_EQ(device->GetServices().size(), 2u);
  const PLT_ServiceReference& avt = device->GetServices()[0];
  EXPECT_EQ(avt->GetServiceType(), "urn:schemas-upnp-org:service:AVTransport:1");
  EXPECT_EQ(avt->GetServiceID(), "urn:upnp-org:serviceId:AVTransport");
  EXPECT_EQ(avt->GetServiceName(), "AVTransport");
  // Service URLs are kept as written in the document, not resolved against the base URL.
  EXPECT_EQ(avt->GetSCPDURL(), "/avt.xml");
  EXPECT_EQ(avt->GetControlURL(), "/avt/control");
  EXPECT_EQ(avt->GetEventSubURL(), "/avt/event");
  EXPECT_EQ(device->GetURLBase().ToString(), "http://192.168.1.20:1234/base/");
  EXPECT_EQ(device->GetDescriptionUrl().ToString(), kLocation.ToString());
}

TEST(UpnpDeviceDescriptionTest, UrlBaseFallsBackToTheLocationsHost) {
  struct Case {
    const char* name;
    std::string urlBase;
  };
  // Each of these gives no usable base: the element is missing, points at a host other than the
  // location's, uses a scheme other than http, or does not parse as a URL.
  const Case cases[] = {
      {"none", ""},
      {"another host", "<URLBase>http://192.168.1.99:1234/</URLBase>"},
      {"not http", "<URLBase>https://192.168.1.20/</URLBase>"},
      {"not a URL", "<URLBase>nonsense</URLBase>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    // A type and a UDN are enough for a device; the other fields and the service list may be
    // missing. The type is not checked for the urn form, as "t" passes.
    const PLT_DeviceDataReference device =
        ParseDeviceDescription(Description(c.urlBase, "<deviceType>t</deviceType><UDN>uuid:u</UDN>"), kLocation, error);
    ASSERT_TRUE(device) << error;
    // Scheme, host and port come from the location and the path becomes "/". An unsuitable URLBase
    // therefore costs the device its stated base but does not get the description refused.
    EXPECT_EQ(device->GetURLBase().ToString(), "http://192.168.1.20:49152/");
    EXPECT_EQ(device->GetURLBase().GetHost(), "192.168.1.20");
  }
}

TEST(UpnpDeviceDescriptionTest, RefusesDocumentsThatDoNotDescribeADevice) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The cut at 120 characters falls inside the closing specVersion tag, before the device element
  // starts. The scpd case holds a complete device, so only the root's name can refuse it. In the
  // entity case each level repeats the one before ten times: a is 10 characters, b 100, and h
  // would reach 100 million if expanded.
  const Case cases[] = {
      {"empty", ""},
      {"not XML", "HTTP/1.1 200 OK"},
      {"cut short", Description("", "<deviceType>t</deviceType><UDN>uuid:u</UDN>").substr(0, 120)},
      {"another root", "<scpd><device><deviceType>t</deviceType><UDN>u</UDN></device></scpd>"},
      {"no device", "<root><specVersion/></root>"},
      {"no UDN", Description("", "<deviceType>t</deviceType>")},
      {"no type", Description("", "<UDN>uuid:u</UDN>")},
      {"entity expansion",
       "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
       "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
       "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\"><!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>"
       "<root><device><deviceType>t</deviceType><UDN>&h;</UDN></device></root>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared anew for each case, so a message left by an earlier refusal cannot satisfy the
    // check below.
    std::string error;
    EXPECT_FALSE(ParseDeviceDescription(c.text, kLocation, error));
    // A refusal has to come with a reason, not just an empty reference.
    EXPECT_FALSE(error.empty());
  }
}

// An external entity is neither fetched nor expanded into a field.
TEST(UpnpDeviceDescriptionTest, ExternalEntitiesAreNotLoaded) {
  const std::string text =
      "<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY secret SYSTEM \"file:///etc/hostname\">]>"
      "<root><device><deviceType>t</deviceType><UDN>uuid:u</UDN><friendlyName>x&secret;</friendlyName>"
      "</device></root>";
  std::string error;
  const PLT_DeviceDataReference device = ParseDeviceDescription(text, kLocation, error);
  // Both outcomes pass: the parser may refuse the document, or accept it with the reference
  // contributing nothing, which leaves just the "x" before it.
  if (device) {
    EXPECT_EQ(device->GetFields().friendlyName, "x");
  }
}

}  // namespace

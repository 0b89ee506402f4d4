/*
 * Drives a UPnP media server device through its whole HTTP surface and checks what comes back:
 * description, SCPDs, SOAP control, file requests and GENA eventing. In most tests a request is
 * handed straight to the device by ExchangeWithDevice, and the answer's status, headers and parsed
 * XML are compared. The sample device's delegate records its calls, so a test can also prove that
 * a refused request never got that far. Eventing tests add a loopback HTTP server as the
 * subscriber and depend on timing: the delays set in SetUp or in the test must stay shorter than
 * the sleeps that follow.
 */
#include "kit/PLT_MediaConnect.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/xml/Xml.h"
#include "foundation/xml/XmlWriter.h"
#include "kit/NPT_HttpClient.h"
#include "kit/NPT_HttpServer.h"
#include "support/DeviceExchange.h"
#include "support/Eventually.h"
#include "support/HttpTestServer.h"
#include "support/KitLogCapture.h"
#include "support/SampleMediaServer.h"

// The sample device answers requests handed to it directly (no sockets),
// except where a test runs it behind the layer's HTTP server on an ephemeral
// loopback port or needs a subscriber's callback server.
namespace {

using namespace std::chrono_literals;

constexpr const char* kContentDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr const char* kConnectionManager = "urn:schemas-upnp-org:service:ConnectionManager:1";
constexpr const char* kRegistrar = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";

// The arguments are taken by value so that they can be escaped in place without touching the
// caller's list. Callers therefore pass raw text; a value that is already escaped would be escaped
// a second time and would not read back as expected.
std::string SoapBody(const std::string& serviceType, const std::string& action,
                     std::vector<std::pair<std::string, std::string>> arguments) {
  for (auto& [name, value] : arguments) value = EscapeXml(value);
  return SoapActionBody(serviceType, action, arguments);
}

// Any type other than the two named here falls through to the registrar's path, so a new service
// needs its own line or its requests land on the wrong control URL.
std::string ControlPath(const std::string& serviceType) {
  if (serviceType == kContentDirectory) return "/ContentDirectory/control.xml";
  if (serviceType == kConnectionManager) return "/ConnectionManager/control.xml";
  return "/X_MS_MediaReceiverRegistrar/control.xml";
}

// Puts the same service type and action in the SOAPACTION header and in the body, since the device
// refuses a request where the two disagree. Tests that need a mismatch, a missing header or a
// malformed body call ExchangeWithDevice themselves.
DeviceAnswer Control(PLT_DeviceHost& device, const std::string& serviceType, const std::string& action,
                     const std::vector<std::pair<std::string, std::string>>& arguments) {
  return ExchangeWithDevice(
      device, "POST", ControlPath(serviceType),
      {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPACTION", "\"" + serviceType + "#" + action + "\""}},
      SoapBody(serviceType, action, arguments));
}

// The children of the first element named `name` (anywhere), as name/text
// pairs in document order.
std::vector<std::pair<std::string, std::string>> ChildrenOf(const XmlNode& node, const std::string& name) {
  // Names are matched without their prefix, so "X_DLNADOC" finds dlna:X_DLNADOC. The search is
  // depth first and stops at the first match: asking a description for "service" gives the first
  // service only.
  if (node.getName() == name) {
    std::vector<std::pair<std::string, std::string>> children;
    for (XmlNode child = node.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
      children.emplace_back(child.getName(), child.getText());
    }
    return children;
  }
  for (XmlNode child = node.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    auto found = ChildrenOf(child, name);
    // An empty result means both "not found" and "found but without child elements", so the walk
    // goes on past a childless match to a later element of the same name.
    if (!found.empty()) return found;
  }
  return {};
}

// The pairs hold copies of the strings, so they stay valid after the local document is gone. The
// text has to parse to a root element.
std::vector<std::pair<std::string, std::string>> ChildrenOf(const std::string& xml, const std::string& name) {
  XmlDocument document(xml);
  return ChildrenOf(*document.getRootElement(), name);
}

// Keeps an absent element apart from an empty one: nullopt when no child has the name, "" when the
// element is there without text. The description tests rely on this to tell a field that is left
// out from one that is written empty. With duplicates the first one counts.
std::optional<std::string> Child(const std::vector<std::pair<std::string, std::string>>& children,
                                 const std::string& name) {
  for (const auto& [childName, text] : children) {
    if (childName == name) return text;
  }
  return std::nullopt;
}

using Arguments = std::vector<std::pair<std::string, std::string>>;

// The numbers are strings so that a case can send text no integer could carry, such as "x", "-1"
// or "4294967296". The defaults list the children from the start with a RequestedCount of 0, which
// in ContentDirectory asks for all of them.
Arguments BrowseArguments(const std::string& id, const std::string& flag = "BrowseDirectChildren",
                          const std::string& start = "0", const std::string& count = "0",
                          const std::string& sort = "") {
  return {{"ObjectID", id},   {"BrowseFlag", flag},    {"Filter", "*"},
          {"StartingIndex", start}, {"RequestedCount", count}, {"SortCriteria", sort}};
}

Arguments SearchArguments(const std::string& criteria, const std::string& sort = "") {
  return {{"ContainerID", "0"},    {"SearchCriteria", criteria}, {"Filter", "*"},
          {"StartingIndex", "0"}, {"RequestedCount", "10"},    {"SortCriteria", sort}};
}

class MediaConnectTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so state variables, changed fields and recorded
  // delegate calls do not carry over from one test to the next.
  std::shared_ptr<SampleMediaServer> device_ = std::make_shared<SampleMediaServer>();
};

TEST_F(MediaConnectTest, DescriptionIsWellFormedAndCarriesTheDevice) {
  DeviceAnswer answer = ExchangeWithDevice(*device_, "GET", "/description.xml");
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "text/xml; charset=\"utf-8\"");
  // The searched text begins with a space, so something must stand before "UPnP/1.0"; in a UPnP
  // SERVER header that is the operating system token.
  EXPECT_NE(answer.headers["SERVER"].find(" UPnP/1.0 Sample Server/1.2"), std::string::npos);

  XmlDocument document(answer.body);
  const XmlNode root = *document.getRootElement();
  EXPECT_EQ(root.getName(), "root");
  const auto device = ChildrenOf(root, "device");
  std::vector<std::string> names;
  // Comparing the whole list of names pins the order of the elements as well as their presence, so
  // a new description element has to be added here at its place.
  for (const auto& [name, text] : device) names.push_back(name);
  // modelNumber is set; serialNumber, X_DLNACAP and aggregationFlags are empty and left out.
  EXPECT_EQ(names, (std::vector<std::string>{"deviceType", "friendlyName", "manufacturer", "manufacturerURL",
                                              "modelDescription", "modelName", "modelNumber", "modelURL", "UDN",
                                              "X_DLNADOC", "iconList", "serviceList"}));
  EXPECT_EQ(Child(device, "deviceType"), "urn:schemas-upnp-org:device:MediaServer:1");
  EXPECT_EQ(Child(device, "friendlyName"), "Sample Media");
  EXPECT_EQ(Child(device, "UDN"), std::string("uuid:") + SampleMediaServer::kUdn);
  EXPECT_EQ(Child(device, "X_DLNADOC"), "DMS-1.50");
  EXPECT_NE(answer.body.find("<dlna:X_DLNADOC>"), std::string::npos);
  EXPECT_NE(answer.body.find("xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\""), std::string::npos);

  const auto icon = ChildrenOf(root, "icon");
  EXPECT_EQ(icon, (Arguments{{"mimetype", "image/png"}, {"width", "48"}, {"height", "48"}, {"depth", "24"},
                             {"url", "/icons/48.png"}}));
  const auto service = ChildrenOf(root, "service");
  EXPECT_EQ(service, (Arguments{{"serviceType", kContentDirectory},
                                {"serviceId", "urn:upnp-org:serviceId:ContentDirectory"},
                                {"SCPDURL", "/ContentDirectory/scpd.xml"},
                                {"controlURL", "/ContentDirectory/control.xml"},
                                {"eventSubURL", "/ContentDirectory/event.xml"}}));
  // ChildrenOf reaches only the first service, which is ContentDirectory, so the registrar further
  // down the list is looked up in the raw text instead.
  EXPECT_NE(answer.body.find("<serviceType>" + std::string(kRegistrar) + "</serviceType>"), std::string::npos);
}

TEST_F(MediaConnectTest, DescriptionOmitsEmptyOptionalFieldsAndEscapesTexts) {
  {
    // The lock covers only the change of the fields and is released before the request, which then
    // runs as it would for an ordinary client.
    std::lock_guard lock(device_->GetLock());
    PLT_DeviceFields& fields = device_->GetFields();
    fields.friendlyName = "Den & <Kitchen>";
    fields.modelNumber.clear();
    fields.dlnaDoc.clear();
    fields.manufacturer.clear();
    fields.dlnaCap = "av-upload";
    fields.aggregationFlags = "10";
  }
  DeviceAnswer answer = ExchangeWithDevice(*device_, "GET", "/description.xml");
  XmlDocument document(answer.body);
  const auto device = ChildrenOf(*document.getRootElement(), "device");
  // The parser undoes one level of escaping, so getting the raw "Den & <Kitchen>" back shows that
  // the text was escaped exactly once. Written raw, the "<" would break the document; escaped
  // twice, it would read back as "&lt;".
  EXPECT_EQ(Child(device, "friendlyName"), "Den & <Kitchen>");
  EXPECT_EQ(Child(device, "manufacturer"), "");  // always written
  EXPECT_EQ(Child(device, "modelNumber"), std::nullopt);
  EXPECT_EQ(Child(device, "X_DLNADOC"), std::nullopt);
  EXPECT_EQ(Child(device, "X_DLNACAP"), "av-upload");
  EXPECT_EQ(Child(device, "aggregationFlags"), "10");
  EXPECT_NE(answer.body.find("<av:aggregationFlags xmlns:av=\"urn:schemas-sonycom:av\">10</av:aggregationFlags>"),
            std::string::npos);
}

TEST_F(MediaConnectTest, ScpdsAreWrittenFromTheServiceTables) {
  for (const UpnpServiceTable* table :
       {&ContentDirectoryTable(), &ConnectionManagerTable(), &MediaReceiverRegistrarTable()}) {
    SCOPED_TRACE(table->serviceType);
    const PLT_ServiceReference service = device_->FindServiceByType(table->serviceType);
    ASSERT_TRUE(service);
    DeviceAnswer answer = ExchangeWithDevice(*device_, "GET", service->GetSCPDURL());
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.contentType, "text/xml; charset=\"utf-8\"");
    XmlDocument document(answer.body);
    const XmlNode scpd = *document.getRootElement();
    EXPECT_EQ(scpd.getName(), "scpd");
    std::vector<std::string> actions;
    // Each action contributes one pair here, so only the size is of use: the action names sit one
    // level deeper, in scpd, actionList, action, name. The loop below walks there by hand and
    // takes the first child of each action as its name, which makes the position of that element
    // part of the check.
    const auto actionList = ChildrenOf(scpd, "actionList");
    for (XmlNode list = scpd.firstChildElement(); !list.isNull(); list = list.nextSiblingElement()) {
      if (list.getName() != "actionList") continue;
      for (XmlNode action = list.firstChildElement(); !action.isNull(); action = action.nextSiblingElement()) {
        actions.push_back(action.firstChildElement().getText());
      }
    }
    std::vector<std::string> expected;
    for (const UpnpAction& action : table->actions) expected.push_back(action.name);
    EXPECT_EQ(actions, expected);
    EXPECT_EQ(actionList.size(), table->actions.size());
    for (const UpnpStateVariable& variable : table->stateVariables) {
      // Matches raw text, so it also fixes the layout: sendEvents is the first attribute and the
      // name follows the opening tag with no whitespace between. A writer that indented its output
      // would fail here although the XML meant the same.
      EXPECT_NE(answer.body.find("<stateVariable sendEvents=\"" + std::string(variable.sendEvents ? "yes" : "no") +
                                 "\"><name>" + variable.name + "</name>"),
                std::string::npos)
          << variable.name;
    }
  }
  EXPECT_NE(ExchangeWithDevice(*device_, "GET", "/ContentDirectory/scpd.xml").body.find(
                "<allowedValue>BrowseDirectChildren</allowedValue>"),
            std::string::npos);
}

// One row of the control test. An empty outputs list means that the arguments are not compared,
// but an empty delegateCall is a real expectation: the delegate must not have been called at all.
struct ActionCase {
  const char* name;
  std::string serviceType;
  std::string action;
  Arguments arguments;
  int errorCode;          // 0: success
  Arguments outputs;      // expected out-arguments in order (success only; empty: not checked)
  std::string delegateCall;  // expected last delegate call ("" for none)
};

// GoogleTest uses this to print the parameter of a failed case; without it the output would be a
// dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, const ActionCase& c) { return out << c.name; }

class ActionTest : public MediaConnectTest, public ::testing::WithParamInterface<ActionCase> {};

// Sends one action and follows one of two paths. Success is a 200 with an element named after the
// action plus "Response", in the service's namespace. A UPnP error is always HTTP 500 with a SOAP
// fault, and the actual code, such as 402, is found only inside UPnPError.
TEST_P(ActionTest, AnswersOrFaults) {
  const ActionCase& c = GetParam();
  DeviceAnswer answer = Control(*device_, c.serviceType, c.action, c.arguments);
  EXPECT_EQ(answer.contentType, "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(answer.headers.count("EXT"), 1u);
  if (c.errorCode == 0) {
    ASSERT_EQ(answer.status, 200) << answer.body;
    XmlDocument document(answer.body);
    const auto children = ChildrenOf(*document.getRootElement(), c.action + "Response");
    if (!c.outputs.empty()) {
      EXPECT_EQ(children, c.outputs);
    }
    EXPECT_NE(answer.body.find("xmlns:u=\"" + c.serviceType + "\""), std::string::npos);
  } else {
    ASSERT_EQ(answer.status, 500);
    const auto error = ChildrenOf(answer.body, "UPnPError");
    EXPECT_EQ(Child(error, "errorCode"), std::to_string(c.errorCode)) << answer.body;
    EXPECT_EQ(Child(ChildrenOf(answer.body, "Fault"), "faultstring"), "UPnPError");
    EXPECT_EQ(Child(ChildrenOf(answer.body, "Fault"), "faultcode"), "s:Client");
  }
  const auto calls = device_->delegate().calls();
  if (c.delegateCall.empty()) {
    // The streamed message is evaluated only when the check fails, and then the list has at least
    // one entry, so front() is never called on an empty vector.
    EXPECT_TRUE(calls.empty()) << calls.front();
  } else {
    // Has to be an ASSERT, because the next line reads front() and needs the test to stop if no
    // call was recorded. The exact count also catches an action that asks the delegate twice.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls.front(), c.delegateCall);
  }
}

const Arguments kListing = {{"Result", SampleMediaDelegate::kDidl},
                            {"NumberReturned", "2"},
                            {"TotalMatches", "2"},
                            {"UpdateID", "7"}};

// Bad arguments must be refused before the delegate is asked, so the 402 and 709 rows expect no
// call, while 701 and 800 come after one. 4294967296 is one more than the largest unsigned 32-bit
// value. A sort term needs a leading + or -, so "dc:title" fails, and so does "+dc:title," because
// of the empty term after the comma. Search with "*" or an empty criteria shows up as a Browse of
// the children. The lambda turns each name into part of the test's name, so names must be unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Actions, ActionTest,
    ::testing::Values(
        ActionCase{"BrowseChildren", kContentDirectory, "Browse", BrowseArguments("0"), 0, kListing,
                   "BrowseDirectChildren 0"},
        ActionCase{"BrowseMetadata", kContentDirectory, "Browse", BrowseArguments("5", "BrowseMetadata"), 0, kListing,
                   "BrowseMetadata 5"},
        ActionCase{"BrowseSorted", kContentDirectory, "Browse", BrowseArguments("0", "BrowseDirectChildren", "0", "0",
                   "+dc:title,-dc:date"), 0, kListing, "BrowseDirectChildren 0"},
        ActionCase{"BrowseUnknownFlag", kContentDirectory, "Browse", BrowseArguments("0", "BrowseAll"), 402, {}, ""},
        ActionCase{"BrowseIndexNotANumber", kContentDirectory, "Browse", BrowseArguments("0", "BrowseMetadata", "x"),
                   402, {}, ""},
        ActionCase{"BrowseNegativeCount", kContentDirectory, "Browse",
                   BrowseArguments("0", "BrowseMetadata", "0", "-1"), 402, {}, ""},
        ActionCase{"BrowseCountTooLarge", kContentDirectory, "Browse",
                   BrowseArguments("0", "BrowseMetadata", "0", "4294967296"), 402, {}, ""},
        ActionCase{"BrowseMissingArgument", kContentDirectory, "Browse",
                   Arguments{{"ObjectID", "0"}, {"BrowseFlag", "BrowseMetadata"}}, 402, {}, ""},
        ActionCase{"BrowseSortWithoutDirection", kContentDirectory, "Browse",
                   BrowseArguments("0", "BrowseDirectChildren", "0", "0", "dc:title"), 709, {}, ""},
        ActionCase{"BrowseSortEmptyTerm", kContentDirectory, "Browse",
                   BrowseArguments("0", "BrowseDirectChildren", "0", "0", "+dc:title,"), 709, {}, ""},
        ActionCase{"BrowseErrorOfTheDelegate", kContentDirectory, "Browse", BrowseArguments("missing"), 701, {},
                   "BrowseDirectChildren missing"},
        ActionCase{"BrowseFailureWithoutError", kContentDirectory, "Browse", BrowseArguments("fail"), 800, {},
                   "BrowseDirectChildren fail"},
        ActionCase{"SearchStarIsBrowse", kContentDirectory, "Search", SearchArguments("*"), 0, kListing,
                   "BrowseDirectChildren 0"},
        ActionCase{"SearchEmptyIsBrowse", kContentDirectory, "Search", SearchArguments(""), 0, kListing,
                   "BrowseDirectChildren 0"},
        ActionCase{"SearchCriteria", kContentDirectory, "Search",
                   SearchArguments("upnp:class derivedfrom \"object.item.audioItem\""), 0, kListing,
                   "Search 0 upnp:class derivedfrom \"object.item.audioItem\""},
        ActionCase{"SearchBadSort", kContentDirectory, "Search", SearchArguments("*", "title"), 709, {}, ""},
        ActionCase{"SystemUpdateID", kContentDirectory, "GetSystemUpdateID", {}, 0, {{"Id", "0"}}, ""},
        ActionCase{"SearchCapabilities", kContentDirectory, "GetSearchCapabilities", {}, 0,
                   {{"SearchCaps", "upnp:class,@refID"}}, ""},
        ActionCase{"SortCapabilities", kContentDirectory, "GetSortCapabilities", {}, 0, {{"SortCaps", ""}}, ""},
        ActionCase{"UnknownAction", kContentDirectory, "DestroyObject", {{"ObjectID", "1"}}, 401, {}, ""},
        ActionCase{"ActionOfAnotherService", kContentDirectory, "GetProtocolInfo", {}, 401, {}, ""},
        ActionCase{"ProtocolInfo", kConnectionManager, "GetProtocolInfo", {}, 0,
                   {{"Source", "http-get:*:audio/mpeg:*"}, {"Sink", ""}}, ""},
        ActionCase{"ConnectionIds", kConnectionManager, "GetCurrentConnectionIDs", {}, 0, {{"ConnectionIDs", "0"}},
                   ""},
        ActionCase{"ConnectionInfo", kConnectionManager, "GetCurrentConnectionInfo", {{"ConnectionID", "0"}}, 0,
                   {{"RcsID", "-1"}, {"AVTransportID", "-1"}, {"ProtocolInfo", ""}, {"PeerConnectionManager", ""},
                    {"PeerConnectionID", "-1"}, {"Direction", "Output"}, {"Status", "OK"}},
                   ""},
        ActionCase{"ConnectionInfoUnknownId", kConnectionManager, "GetCurrentConnectionInfo",
                   {{"ConnectionID", "3"}}, 706, {}, ""},
        ActionCase{"Authorized", kRegistrar, "IsAuthorized", {{"DeviceID", ""}}, 0, {{"Result", "1"}}, ""},
        ActionCase{"Validated", kRegistrar, "IsValidated", {{"DeviceID", "x"}}, 0, {{"Result", "1"}}, ""}),
    [](const ::testing::TestParamInfo<ActionCase>& info) { return std::string(info.param.name); });

TEST_F(MediaConnectTest, AFailedActionWithoutAnErrorAnswers501) {
  // Makes the action fail without setting an error of its own, in which case the device fills in
  // 501. This differs from a Browse whose delegate fails without an error, which is reported as
  // 800.
  device_->failProtocolInfo = true;
  DeviceAnswer answer = Control(*device_, kConnectionManager, "GetProtocolInfo", {});
  ASSERT_EQ(answer.status, 500);
  const auto error = ChildrenOf(answer.body, "UPnPError");
  EXPECT_EQ(Child(error, "errorCode"), "501");
  EXPECT_EQ(Child(error, "errorDescription"), "Action Failed");
}

TEST_F(MediaConnectTest, TheDidlResultIsEscapedOnceMoreAndReadsBack) {
  DeviceAnswer answer = Control(*device_, kContentDirectory, "Browse", BrowseArguments("0"));
  EXPECT_NE(answer.body.find("&lt;DIDL-Lite"), std::string::npos);
  // The DIDL text is itself XML and already holds "Films &amp; Shows". Placed in the envelope as
  // text, its ampersand is escaped again and becomes "&amp;amp;". One parse of the envelope takes
  // off the outer level and must give the DIDL back unchanged, as the last check shows.
  EXPECT_NE(answer.body.find("Films &amp;amp; Shows"), std::string::npos);
  EXPECT_EQ(Child(ChildrenOf(answer.body, "BrowseResponse"), "Result"), SampleMediaDelegate::kDidl);
}

TEST_F(MediaConnectTest, SystemUpdateIdFollowsItsStateVariable) {
  const PLT_ServiceReference service = device_->FindServiceByType(kContentDirectory);
  ASSERT_EQ(service->SetStateVariable("SystemUpdateID", "42"), NPT_SUCCESS);
  // Setting a name the service does not have is reported as an error and does not create a
  // variable.
  EXPECT_EQ(service->SetStateVariable("NoSuchVariable", "1"), NPT_ERROR_NO_SUCH_ITEM);
  DeviceAnswer answer = Control(*device_, kContentDirectory, "GetSystemUpdateID", {});
  EXPECT_EQ(Child(ChildrenOf(answer.body, "GetSystemUpdateIDResponse"), "Id"), "42");
}

// Older control points read a variable with the control action of UPnP 1.0.
TEST_F(MediaConnectTest, QueryStateVariableAnswersAVariableOfTheServiceOrInvalidVar) {
  ASSERT_EQ(device_->FindServiceByType(kContentDirectory)->SetStateVariable("SystemUpdateID", "42"), NPT_SUCCESS);
  const std::string control = "urn:schemas-upnp-org:control-1-0";
  // Control() cannot send this, because the action belongs to the control namespace and not to a
  // service type. The path alone decides which service is asked.
  const auto query = [&](const std::string& path, const std::string& name) {
    return ExchangeWithDevice(*device_, "POST", path, {{"SOAPACTION", "\"" + control + "#QueryStateVariable\""}},
                    SoapBody(control, "QueryStateVariable", {{"varName", name}}));
  };
  DeviceAnswer answer = query("/ContentDirectory/control.xml", "SystemUpdateID");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(Child(ChildrenOf(answer.body, "QueryStateVariableResponse"), "return"), "42");
  answer = query("/ConnectionManager/control.xml", "CurrentConnectionIDs");
  EXPECT_EQ(Child(ChildrenOf(answer.body, "QueryStateVariableResponse"), "return"), "0");
  // SystemUpdateID is a variable of ContentDirectory, so asking ConnectionManager for it must fail
  // just like a name nobody has: the lookup stays within one service. The 404 is the UPnP error
  // code in the body, while the HTTP status is 500.
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"/ContentDirectory/control.xml", "NoSuchVariable"},
           {"/ConnectionManager/control.xml", "SystemUpdateID"}}) {
    SCOPED_TRACE(name);
    answer = query(path, name);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(Child(ChildrenOf(answer.body, "UPnPError"), "errorCode"), "404");
    EXPECT_EQ(Child(ChildrenOf(answer.body, "UPnPError"), "errorDescription"), "Invalid Var");
  }
}

TEST_F(MediaConnectTest, RefusedControlRequestsGetOneWarningEach) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  const std::string soapAction = std::string("\"") + kContentDirectory + "#Browse\"";
  // Each request is wrong in one way and must end in a plain 400, not a SOAP fault with status
  // 500. The entity case would expand to only 3 x 8 x 10 = 240 characters, so it is not refused
  // for its size. The large body is 71680 spaces before a tiny element and has to stay above the
  // device's limit on control bodies. The last case has a valid Browse body and lacks only the
  // header.
  const Case cases[] = {
      {"not XML", {{"SOAPACTION", soapAction}}, "<s:Envelope><unclosed>&bogus;"},
      {"no envelope", {{"SOAPACTION", soapAction}}, "<html/>"},
      {"other action in the body", {{"SOAPACTION", soapAction}},
       SoapBody(kContentDirectory, "Search", SearchArguments("*"))},
      {"entity declarations", {{"SOAPACTION", soapAction}},
       "<!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]><x>&b;&b;&b;</x>"},
      {"too large", {{"SOAPACTION", soapAction}}, std::string(70 * 1024, ' ') + "<x/>"},
      {"no SOAPACTION", {}, SoapBody(kContentDirectory, "Browse", BrowseArguments("0"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case, made before the request, so that the counts cover this
    // request alone. Exactly one warning is expected: none would hide the refusal, and several
    // would let a client flood the log.
    KitLogCapture log;
    DeviceAnswer answer = ExchangeWithDevice(*device_, "POST", "/ContentDirectory/control.xml", c.headers, c.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(log.count("WARNING - "), 1u) << log.text();
    EXPECT_EQ(log.count("SEVERE - "), 0u) << log.text();
  }
  EXPECT_TRUE(device_->delegate().calls().empty());
}

TEST_F(MediaConnectTest, OtherRequestsGoToTheDelegatesFileHandler) {
  DeviceAnswer answer = ExchangeWithDevice(*device_, "GET", "/object/2/file.mp3");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "file /object/2/file.mp3");
  // Compared before the next two requests are sent, so the list holds this request alone. Those
  // two use the device's own paths with a method that does not fit, which gives 405.
  EXPECT_EQ(device_->delegate().calls(), std::vector<std::string>{"File /object/2/file.mp3"});
  EXPECT_EQ(ExchangeWithDevice(*device_, "POST", "/description.xml").status, 405);
  EXPECT_EQ(ExchangeWithDevice(*device_, "GET", "/ContentDirectory/control.xml").status, 405);
}

// A device that answers each description with fields of its own, as a
// per-client override does: it changes the fields under the device mutex,
// lets the base writer write (which takes the same mutex) and restores them.
class OverridingDescriptionDevice : public SampleMediaServer {
 public:
  NPT_Result ProcessGetDescription(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                                   NPT_HttpResponse& response) override {
    // Held from saving to restoring, so no other thread that takes the lock sees the borrowed
    // fields. The base writer locks the same mutex again on this thread, which works only because
    // the mutex is recursive.
    std::lock_guard lock(GetLock());
    // Must be a copy. A reference would follow the changes below, and the restore would then
    // assign the fields to themselves.
    const PLT_DeviceFields saved = GetFields();
    GetFields().friendlyName = "";
    GetFields().modelNumber = "9";
    const NPT_Result result = PLT_DeviceHost::ProcessGetDescription(request, context, response);
    // Runs whatever the result was. A return placed between the change and this line would leave
    // the override's values in the device for later requests.
    GetFields() = saved;
    return result;
  }
};

TEST(MediaConnectOverrideTest, AnOverrideWritesItsOwnFieldsAndRestoresThem) {
  OverridingDescriptionDevice device;
  PLT_DeviceFields before;
  {
    std::lock_guard lock(device.GetLock());
    before = device.GetFields();
  }
  DeviceAnswer answer = ExchangeWithDevice(device, "GET", "/description.xml");
  XmlDocument document(answer.body);
  const auto fields = ChildrenOf(*document.getRootElement(), "device");
  EXPECT_EQ(Child(fields, "friendlyName"), "");  // an empty override stays an empty element
  EXPECT_EQ(Child(fields, "modelNumber"), "9");
  // Taken again for the comparison, since GetFields() hands out the device's live fields and not a
  // snapshot.
  std::lock_guard lock(device.GetLock());
  EXPECT_EQ(device.GetFields(), before);
}

// A device whose description handler fails, as an override may.
class FailingDescriptionDevice : public SampleMediaServer {
 public:
  NPT_Result ProcessGetDescription(NPT_HttpRequest&, const NPT_HttpRequestContext&, NPT_HttpResponse&) override {
    return NPT_FAILURE;
  }
};

TEST(MediaConnectOverHttpTest, DescriptionOverTheServerAndAFailingOverrideGets500) {
  // Each round has its own device, server and client. The failing device only returns NPT_FAILURE
  // and sets no status itself, so the 500 the client sees comes from the server's handling of that
  // result.
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    std::shared_ptr<SampleMediaServer> device =
        failing ? std::make_shared<FailingDescriptionDevice>() : std::make_shared<SampleMediaServer>();
    NPT_HttpServerOptions options;
    options.address = NPT_IpAddress::Loopback;
    NPT_HttpServer server(options, device);
    ASSERT_EQ(server.Start(), NPT_SUCCESS);
    NPT_HttpClient client;
    // The port is chosen when the server starts, so it can be read only after Start() has
    // succeeded.
    NPT_HttpRequest request("http://127.0.0.1:" + std::to_string(server.GetPort()) + "/description.xml", "GET");
    std::unique_ptr<NPT_HttpResponse> response;
    // NPT_SUCCESS here means that a response arrived. A 500 still counts as success at this level,
    // which is why the status is checked separately.
    ASSERT_EQ(client.SendRequest(request, response), NPT_SUCCESS);
    EXPECT_EQ(response->GetStatusCode(), failing ? 500 : 200);
    std::string body;
    NPT_InputStreamReference stream;
    response->GetEntity()->GetInputStream(stream);
    stream->Load(body);
    if (!failing) {
      EXPECT_NE(body.find("<friendlyName>Sample Media</friendlyName>"), std::string::npos);
    }
  }
}

// GENA: subscriptions of the sample device's ContentDirectory, with a test
// server on loopback as the subscriber's callback.
class EventingTest : public MediaConnectTest {
 protected:
  void SetUp() override {
    GenaEventSenderOptions options;
    // Shortened so that the tests need not wait long. The sleeps in this fixture's tests are tuned
    // to these values: 500ms and 350ms outlast one moderation period of 300ms, and 200ms outlasts
    // the initial delay of 20ms. Raising a value here without its sleep would let a "nothing was
    // sent" check pass too early.
    options.initialDelay = 20ms;
    options.moderation = 300ms;
    options.tick = 20ms;
    options.connectTimeout = 500ms;
    options.deliveryTimeout = 500ms;
    device_->SetEventOptions(options);
    callbacks_.route("NOTIFY", "/events", HttpTestResponse::Text(200, ""));
  }

  DeviceAnswer Subscribe(const std::vector<std::pair<std::string, std::string>>& headers) {
    return ExchangeWithDevice(*device_, "SUBSCRIBE", "/ContentDirectory/event.xml", headers);
  }
  DeviceAnswer SubscribeNew() {
    return Subscribe({{"CALLBACK", "<" + callbacks_.url("/events") + ">"}, {"NT", "upnp:event"},
                      {"TIMEOUT", "Second-300"}});
  }
  // A new subscription from `address` (127.0.0.x) with that CALLBACK header.
  DeviceAnswer SubscribeFrom(uint32_t address, const std::string& callback) {
    const NPT_HttpRequestContext context(NPT_SocketAddress(NPT_IpAddress(0x7f000001), 32469),
                                         NPT_SocketAddress(NPT_IpAddress(address), 50000));
    return ExchangeWithDevice(*device_, "SUBSCRIBE", "/ContentDirectory/event.xml",
                              {{"CALLBACK", callback}, {"NT", "upnp:event"}}, {}, context);
  }
  std::vector<HttpTestRequest> Notifications(std::size_t count) {
    // ASSERT needs a function that returns void, so a timeout is only recorded here and the caller
    // must check the size before indexing. The returned list holds everything received so far,
    // which may be more than count.
    EXPECT_TRUE(callbacks_.waitForRequests(count, 10s));
    return callbacks_.requests();
  }

  HttpTestServer callbacks_;
};

TEST_F(EventingTest, ASubscriberGetsEveryEventedVariableThenChangesInOrder) {
  DeviceAnswer subscribed = SubscribeNew();
  ASSERT_EQ(subscribed.status, 200);
  const std::string sid = subscribed.headers["SID"];
  EXPECT_EQ(sid.rfind("uuid:", 0), 0u);
  EXPECT_EQ(subscribed.headers["TIMEOUT"], "Second-300");

  std::vector<HttpTestRequest> events = Notifications(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].method, "NOTIFY");
  EXPECT_EQ(events[0].header("NT"), "upnp:event");
  EXPECT_EQ(events[0].header("NTS"), "upnp:propchange");
  EXPECT_EQ(events[0].header("SID"), sid);
  EXPECT_EQ(events[0].header("SEQ"), "0");
  EXPECT_EQ(ChildrenOf(events[0].body, "property"), (Arguments{{"SystemUpdateID", "0"}}));
  XmlDocument initial(events[0].body);
  std::vector<std::string> properties;
  // ChildrenOf stops at the first property element, so the names are collected by hand. The
  // initial event carries each variable in a property of its own, and variables that are still
  // empty belong in it too.
  for (XmlNode property = initial.getRootElement()->firstChildElement(); !property.isNull();
       property = property.nextSiblingElement()) {
    properties.push_back(property.firstChildElement().getName());
  }
  EXPECT_EQ(properties, (std::vector<std::string>{"SystemUpdateID", "ContainerUpdateIDs"}));

  // Three quick changes: moderated into at most two events, the last value last.
  const PLT_ServiceReference service = device_->FindServiceByType(kContentDirectory);
  for (const char* value : {"1", "2", "3"}) service->SetStateVariable("SystemUpdateID", value);
  // Waits for the final value and not for a number of events, because how many of the three
  // changes are merged depends on timing.
  ASSERT_TRUE(callbacks_.waitUntil(
      [](const std::vector<HttpTestRequest>& got) {
        return !got.empty() && got.back().body.find("<SystemUpdateID>3</SystemUpdateID>") != std::string::npos;
      },
      10s));
  events = callbacks_.requests();
  // The initial event plus at most two moderated ones. SEQ starts at 0 with the initial event and
  // rises by one for each event, so it must equal the index in the list.
  EXPECT_LE(events.size(), 3u);
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].header("SEQ"), std::to_string(i));
  EXPECT_EQ(events.back().body.find("ContainerUpdateIDs"), std::string::npos);  // only what changed

  // Renewal keeps the SID; unsubscribing ends the events.
  DeviceAnswer renewed = Subscribe({{"SID", sid}, {"TIMEOUT", "Second-100000"}});
  EXPECT_EQ(renewed.status, 200);
  EXPECT_EQ(renewed.headers["SID"], sid);
  EXPECT_EQ(renewed.headers["TIMEOUT"], "Second-1800");
  EXPECT_EQ(ExchangeWithDevice(*device_, "UNSUBSCRIBE", "/ContentDirectory/event.xml", {{"SID", sid}}).status, 200);
  // The first UNSUBSCRIBE removed the subscription, so its SID is now unknown and gets 412.
  EXPECT_EQ(ExchangeWithDevice(*device_, "UNSUBSCRIBE", "/ContentDirectory/event.xml", {{"SID", sid}}).status, 412);
  const std::size_t before = callbacks_.requestCount();
  service->SetStateVariable("SystemUpdateID", "4");
  // The absence of an event cannot be waited for, so this sleeps past the moderation period of
  // 300ms and a tick of 20ms, by which time an event for the change would have gone out.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(callbacks_.requestCount(), before);
}

TEST_F(EventingTest, SubscriptionErrors) {
  const std::string callback = "<" + callbacks_.url("/events") + ">";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // Failed preconditions, an unknown SID among them, give 412. Sending a SID together with NT
  // mixes a renewal with a new subscription and counts as a malformed request, hence 400.
  const Case cases[] = {
      {"foreign callback host", {{"CALLBACK", "<http://10.1.2.3:8080/events>"}, {"NT", "upnp:event"}}, 412},
      {"not http", {{"CALLBACK", "<https://127.0.0.1/events>"}, {"NT", "upnp:event"}}, 412},
      {"no callback", {{"NT", "upnp:event"}}, 412},
      {"wrong NT", {{"CALLBACK", callback}, {"NT", "upnp:propchange"}}, 412},
      {"unknown SID", {{"SID", "uuid:00000000-0000-0000-0000-000000000000"}}, 412},
      {"SID with NT", {{"SID", "uuid:1"}, {"NT", "upnp:event"}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Subscribe(c.headers).status, c.status);
  }
  // Ten times the initial delay, so a subscription accepted by mistake would have sent its first
  // event by now.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(callbacks_.requestCount(), 0u);
  EXPECT_EQ(device_->FindServiceByType(kContentDirectory)->GetSubscriberCount(), 0u);
}

// One address cannot fill the table: past its share it gets 503 while
// another control point still subscribes.
TEST_F(EventingTest, OneAddressGetsOnlyItsShareOfTheSubscriptions) {
  std::vector<int> statuses;
  // The count has to be at least kMaxSubscriptionsPerAddress: the iterators and the 70 - share
  // below assume it, and only a larger count produces any 503 to look at.
  for (int i = 0; i < 70; ++i) statuses.push_back(SubscribeNew().status);
  const std::size_t share = PLT_Service::kMaxSubscriptionsPerAddress;
  EXPECT_EQ(std::vector<int>(statuses.begin(), statuses.begin() + share), std::vector<int>(share, 200));
  EXPECT_EQ(std::vector<int>(statuses.begin() + share, statuses.end()), std::vector<int>(70 - share, 503));

  HttpTestServer neighbour(HttpTestServerOptions{{HttpTestListener{"127.0.0.2"}}});
  neighbour.route("NOTIFY", "/events", HttpTestResponse::Text(200, ""));
  EXPECT_EQ(SubscribeFrom(0x7f000002, "<" + neighbour.url("/events") + ">").status, 200);
  EXPECT_TRUE(neighbour.waitForRequests(1, 5s));
}

// A stranger fills its share of the table with subscriptions whose ten
// callback URLs each point at a listener that takes the NOTIFY and never
// answers: a neighbour's initial event and its change events still come at
// once.
TEST_F(EventingTest, ASilentCallbackDelaysNoOtherSubscriber) {
  // Starts from default options, so this replaces everything SetUp chose, including its short
  // timeouts, and changes only the moderation.
  GenaEventSenderOptions options;
  options.moderation = 100ms;
  device_->SetEventOptions(options);
  HttpTestServer silent;
  HttpTestResponse silence;
  silence.mode = HttpTestResponse::Mode::kNoReply;
  silent.route("NOTIFY", "/events", silence);
  std::string tenUrls;
  // A device tries the callback URLs of a subscription in turn, so a single event for one of these
  // subscribers can use up ten timeouts. That makes any delivery that waits on another subscriber
  // easy to notice.
  for (int i = 0; i < 10; ++i) tenUrls += "<" + silent.url("/events") + ">";
  for (std::size_t i = 0; i < PLT_Service::kMaxSubscriptionsPerAddress; ++i) {
    ASSERT_EQ(SubscribeFrom(0x7f000001, tenUrls).status, 200);
  }
  // Makes sure that a NOTIFY is already stuck at the silent listener before the neighbour
  // subscribes; otherwise the neighbour might simply be served first.
  ASSERT_TRUE(silent.waitForRequests(1, 2s));

  HttpTestServer neighbour(HttpTestServerOptions{{HttpTestListener{"127.0.0.2"}}});
  neighbour.route("NOTIFY", "/events", HttpTestResponse::Text(200, ""));
  // Taken before the request, so the measured time includes the subscription itself. The wait
  // below allows 10s while the limit is 2s: a late event then fails with its measured delay
  // instead of just being missing.
  const auto subscribed = std::chrono::steady_clock::now();
  ASSERT_EQ(SubscribeFrom(0x7f000002, "<" + neighbour.url("/events") + ">").status, 200);
  ASSERT_TRUE(neighbour.waitForRequests(1, 10s));
  EXPECT_LT(neighbour.requests()[0].arrival - subscribed, 2s);

  const auto changed = std::chrono::steady_clock::now();
  device_->FindServiceByType(kContentDirectory)->SetStateVariable("SystemUpdateID", "7");
  ASSERT_TRUE(neighbour.waitForRequests(2, 10s));
  EXPECT_LT(neighbour.requests()[1].arrival - changed, 2s);
  EXPECT_EQ(neighbour.requests()[1].header("SEQ"), "1");
  EXPECT_GE(silent.inFlight(), 1);  // the stranger's NOTIFYs are still unanswered
}

// An initial event that has not gone out when its subscriber unsubscribes
// is never sent: subscribing and unsubscribing in a loop sends nothing.
TEST_F(EventingTest, AnEventNotYetSentGoesWithItsSubscription) {
  GenaEventSenderOptions options;
  // Long enough for a subscription to be cancelled before its first event is due. Each round must
  // finish within this time, or an event could rightly go out and fail the test.
  options.initialDelay = 300ms;
  device_->SetEventOptions(options);
  const std::string callback = "<" + callbacks_.url("/" + std::string(30000, 'a')) + ">";
  for (int i = 0; i < 1000; ++i) {
    const DeviceAnswer subscribed = SubscribeFrom(0x7f000001, callback);
    ASSERT_EQ(subscribed.status, 200);
    ASSERT_EQ(ExchangeWithDevice(*device_, "UNSUBSCRIBE", "/ContentDirectory/event.xml",
                                 {{"SID", subscribed.headers.at("SID")}})
                  .status,
              200);
  }
  // Twice the initial delay, so even the event of the last round would have been due. Connections
  // are counted and not requests, which also catches a sender that connected without completing a
  // NOTIFY.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(callbacks_.connectionCount(), 0u);
}

TEST_F(EventingTest, ASubscriberWhoseEventsKeepFailingIsDropped) {
  callbacks_.route("NOTIFY", "/events", HttpTestResponse::Text(500, "no"));
  ASSERT_EQ(SubscribeNew().status, 200);
  const PLT_ServiceReference service = device_->FindServiceByType(kContentDirectory);
  // Each round waits for one failed delivery and then changes the variable to cause the next; the
  // 350ms pause outlasts the moderation of 300ms, so changes are not merged. The initial event and
  // five changes give at most six deliveries, so kMaxDeliveryFailures must not be above six. The
  // loop ends early once the subscriber is gone.
  for (int i = 1; i <= 5 && service->GetSubscriberCount() > 0; ++i) {
    callbacks_.waitForRequests(static_cast<std::size_t>(i), 5s);
    service->SetStateVariable("SystemUpdateID", std::to_string(i));
    std::this_thread::sleep_for(350ms);
  }
  // The subscriber is removed only after the sender has handled the last failed reply, which can
  // be a little after the request was counted, so this polls.
  EXPECT_TRUE(Eventually([&] { return service->GetSubscriberCount() == 0; }, 5s));
  // An exact count: the subscriber is dropped at the limit, not before it, and gets nothing
  // afterwards.
  EXPECT_EQ(callbacks_.requestCount(), static_cast<std::size_t>(PLT_Service::kMaxDeliveryFailures));
}

}  // namespace

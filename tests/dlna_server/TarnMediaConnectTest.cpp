/*
 * Drives a whole media server device with HTTP requests and checks that its answers fit the client
 * that asks. The fixture installs the settings, then makeDevice() builds a device whose delegate
 * holds three client profiles, two of them chosen by a piece of the User-Agent header. The tests
 * fetch the description, or send SOAP actions through AskAction(), and compare the XML that comes
 * back. The device's own fields are shared by the requests and guarded by its lock, so per-client
 * values may appear in an answer but must not stay in the fields. Icon specification parsing is
 * tested apart from the device.
 */
#include "dlna_server/TarnMediaConnect.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client_profiles/DeviceDescription.h"
#include "dlna_server/DeviceIcons.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/TarnMediaConnectDelegate.h"
#include "kit/NPT_HttpEntity.h"
#include "kit/UpnpServiceTable.h"
#include "server_client/ServerConnection.h"
#include "support/DeviceExchange.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

// The device answers requests handed to it directly, as the layer's HTTP
// server hands them over, several threads at once where the test says so.
namespace {

constexpr const char* kDeviceConnectionManager = "urn:schemas-upnp-org:service:ConnectionManager:1";
constexpr const char* kDeviceContentDirectory = "urn:schemas-upnp-org:service:ContentDirectory:1";

// Sends an action without arguments. The SOAPACTION header, a quoted "type#action", and the body
// are built from the same two parameters, so they can't name different actions.
DeviceAnswer AskAction(PLT_DeviceHost& device, const std::string& serviceType, const std::string& controlPath,
                       const std::string& action, const std::string& userAgent) {
  return ExchangeWithDevice(device, "POST", controlPath,
                            {{"Content-Type", "text/xml; charset=\"utf-8\""},
                             {"SOAPACTION", "\"" + serviceType + "#" + action + "\""},
                             {"User-Agent", userAgent}},
                            SoapActionBody(serviceType, action));
}

// Makes a profile recognised by a substring of the User-Agent header: a rule for "alpha" fits both
// "alpha/1" and "alpha/2". An empty protocolInfo leaves the profile without a source list of its
// own.
ClientProfileHandle DescribedProfile(const std::string& name, const std::string& userAgent,
                                     std::shared_ptr<DeviceDescription> description,
                                     std::string protocolInfo = {}) {
  auto profile = std::make_shared<ClientProfile>();
  profile->name = name;
  auto rule = std::make_shared<ClientIdentificationHeaderMechanism>();
  rule->header = "User-Agent";
  rule->substring = userAgent;
  profile->headerMechanisms.push_back(rule);
  profile->deviceDescription = std::move(description);
  profile->protocolInfoSource = std::move(protocolInfo);
  return profile;
}

class TarnMediaConnectTest : public ::testing::Test {
 protected:
  // The environment_ member is constructed before this body runs, so the settings are installed
  // inside the temporary environment. They must be in place before makeDevice(), as the icons and
  // the default protocol info come from them.
  TarnMediaConnectTest() {
    TestSettings::Install({{"logDebug", "1"},
                           {"ProcessedMachineIdentifier", "0123456789abcdef0123456789abcdef01234567"},
                           {"DlnaDescriptionIcons", std::string(kDefaultIconSpec)},
                           {"DlnaDefaultProtocolInfo", "http-get:*:video/mpeg:*"}});
  }

  std::shared_ptr<TarnMediaConnect> makeDevice() {
    ClientProfileStore store;
    // This profile has no rules and no description. A client such as "curl/8", which fits neither
    // of the other two, is answered with the device's own values.
    auto generic = std::make_shared<ClientProfile>();
    generic->name = "Generic";
    store["Generic"] = generic;
    // Alpha sets no model number, so the device's own must show through. Beta below sets an empty
    // friendly name, which is a value and replaces the device's name with nothing.
    auto alpha = std::make_shared<DeviceDescription>();
    alpha->friendlyName = "Alpha Server";
    alpha->dlnaDoc = "DMS-1.00";
    alpha->sonyAggregationFlags = "10";
    store["Alpha"] = DescribedProfile("Alpha", "alpha", alpha, "http-get:*:audio/mpeg:*");
    auto beta = std::make_shared<DeviceDescription>();
    beta->friendlyName = "";
    beta->modelNumber = "B-1";
    store["Beta"] = DescribedProfile("Beta", "beta", beta);
    // The factory takes the local store by reference and moves it out, so it has to be called
    // before makeDevice() returns, and a second call would find the store emptied.
    auto device = std::make_shared<TarnMediaConnect>(
        "Tarn Media Server: Den", "01234567-89ab-cdef-0123-456789abcdef", 0,
        [&](std::vector<PLT_DeviceIcon>& icons) {
          return std::make_shared<TarnMediaConnectDelegate>(icons, std::move(store),
                                                            std::make_unique<ObjectIdManagerDatabaseLoader>());
        });
    // The fields are written under the device's lock, as the requests' threads may read them. The
    // tests expect this model number wherever a profile doesn't replace it.
    std::lock_guard lock(device->GetLock());
    device->GetFields().modelNumber = "9.4.1.21783";
    return device;
  }

  TempEnvironment environment_;
};

TEST_F(TarnMediaConnectTest, ConcurrentClientsEachGetTheirOwnDescription) {
  const std::shared_ptr<TarnMediaConnect> device = makeDevice();
  // The copy is taken in a scope of its own so that the lock is released before the client threads
  // start. Held any longer, it could block the very requests under test.
  PLT_DeviceFields before;
  {
    std::lock_guard lock(device->GetLock());
    before = device->GetFields();
  }
  // The texts are optional because a missing element and an empty one are different results:
  // Beta's friendly name must be present and empty.
  struct Expected {
    const char* userAgent;
    std::optional<std::string> friendlyName;
    std::optional<std::string> modelNumber;
    std::optional<std::string> dlnaDoc;
    bool aggregation;
  };
  const Expected expected[] = {
      {"alpha/1", "Alpha Server", "9.4.1.21783", "DMS-1.00", true},
      // A present but empty entry empties its field; an empty model number is left out.
      {"beta/1", "", "B-1", "DMS-1.50", false},
      {"curl/8", "Tarn Media Server: Den", "9.4.1.21783", "DMS-1.50", false},
  };
  // The threads only count mismatches, and the main thread asserts once they are joined. One
  // failure therefore gives one message, not up to 240 of them (6 threads with 40 rounds each).
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int thread = 0; thread < 6; ++thread) {
    clients.emplace_back([&, thread] {
      // Threads 0 and 3 ask as alpha, 1 and 4 as beta, 2 and 5 as curl, so different clients
      // overlap as well as equal ones. The reference stays valid because the threads are joined
      // before the table goes out of scope.
      const Expected& want = expected[thread % 3];
      for (int round = 0; round < 40; ++round) {
        const DeviceAnswer answer =
            ExchangeWithDevice(*device, "GET", "/description.xml", {{"User-Agent", want.userAgent}});
        const bool aggregation = answer.body.find("aggregationFlags") != std::string::npos;
        if (answer.status != 200 || XmlElementText(answer.body, "friendlyName") != want.friendlyName ||
            XmlElementText(answer.body, "modelNumber") != want.modelNumber ||
            XmlElementText(answer.body, "dlna:X_DLNADOC") != want.dlnaDoc || aggregation != want.aggregation) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(wrong.load(), 0);
  // After all the requests the shared fields must be as they were. A client's values left behind
  // here would show up in the next client's description.
  std::lock_guard lock(device->GetLock());
  EXPECT_EQ(device->GetFields(), before);
}

TEST_F(TarnMediaConnectTest, DescriptionListsTheSixDefaultIconsBehindProxyKeys) {
  const std::shared_ptr<TarnMediaConnect> device = makeDevice();
  const std::vector<PLT_DeviceIcon>& icons = device->GetIcons();
  ASSERT_EQ(icons.size(), 6u);
  const char* expected[] = {"image/png 260", "image/png 120", "image/png 48",
                            "image/jpeg 260", "image/jpeg 120", "image/jpeg 48"};
  // The order follows the icon specification: the three png sizes first, then the three jpeg ones.
  // That is why i < 3 stands for png in the checks below.
  for (std::size_t i = 0; i < icons.size(); ++i) {
    EXPECT_EQ(icons[i].m_MimeType + " " + std::to_string(icons[i].m_Width), expected[i]);
    EXPECT_EQ(icons[i].m_Height, icons[i].m_Width);
    EXPECT_EQ(icons[i].m_Depth, 24);
    // "/proxy/<key>/<w>x<h>.<ext>", the key resolving to a photo conversion on the local server.
    const std::string& url = icons[i].m_UrlPath;
    ASSERT_EQ(url.rfind("/proxy/", 0), 0u) << url;
    // "/proxy/" is 7 characters and the short key 20, so the rest of the path starts at position
    // 27.
    const std::string key = url.substr(7, 20);
    const std::string tail = url.substr(27);
    EXPECT_EQ(tail, "/" + std::to_string(icons[i].m_Width) + "x" + std::to_string(icons[i].m_Width) +
                        (i < 3 ? ".png" : ".jpg"));
    std::string target;
    ServerConnection server;
    ASSERT_TRUE(device->GetTarnDelegate()->database().lookupShortKey(key, target, server)) << key;
    EXPECT_NE(target.find("/photo/:/transcode"), std::string::npos) << target;
    // Each size is converted from the 260 pixel picture of its format. The file name's dot is
    // percent-encoded because the source URL is itself a query value.
    EXPECT_NE(target.find(i < 3 ? "dlna-icon-260%2Epng" : "dlna-icon-260%2Ejpg"), std::string::npos) << target;
    const std::string side = std::to_string(icons[i].m_Width);
    // The "&" closes the number, so that a height of 48 can't be satisfied by one of 480.
    EXPECT_NE(target.find("height=" + side + "&"), std::string::npos) << target;
    EXPECT_NE(target.find("width=" + side), std::string::npos) << target;
    // Chroma subsampling 4:2:2 for jpeg only.
    EXPECT_EQ(target.find("chromaSubsampling=4%3A2%3A2") != std::string::npos, i >= 3) << target;
  }
  const DeviceAnswer answer = ExchangeWithDevice(*device, "GET", "/description.xml", {});
  EXPECT_NE(answer.body.find("<url>" + icons[0].m_UrlPath + "</url>"), std::string::npos);
}

// Alpha's profile has its own source list, while the curl client gets the DlnaDefaultProtocolInfo
// setting. The Sink must be there and empty: a missing element would not compare equal to "".
TEST_F(TarnMediaConnectTest, GetProtocolInfoAnswersThePerClientSourceThroughSoap) {
  const std::shared_ptr<TarnMediaConnect> device = makeDevice();
  struct Case {
    const char* userAgent;
    const char* source;
  };
  for (const Case& c : {Case{"alpha/2", "http-get:*:audio/mpeg:*"}, Case{"curl/8", "http-get:*:video/mpeg:*"}}) {
    const DeviceAnswer answer =
        AskAction(*device, kDeviceConnectionManager, "/ConnectionManager/control.xml", "GetProtocolInfo", c.userAgent);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(XmlElementText(answer.body, "Source"), c.source) << c.userAgent;
    EXPECT_EQ(XmlElementText(answer.body, "Sink"), "") << c.userAgent;
  }
}

TEST_F(TarnMediaConnectTest, GetSystemUpdateIdStepsEveryTwentySecondsThroughSoap) {
  const std::shared_ptr<TarnMediaConnect> device = makeDevice();
  // The clock is read on both sides of the request because the answer may fall across a 20 second
  // step. Either value is then right.
  const int64_t before = std::time(nullptr) / 20;
  const DeviceAnswer answer =
      AskAction(*device, kDeviceContentDirectory, "/ContentDirectory/control.xml", "GetSystemUpdateID", "curl/8");
  const int64_t after = std::time(nullptr) / 20;
  ASSERT_EQ(answer.status, 200) << answer.body;
  const std::optional<std::string> id = XmlElementText(answer.body, "Id");
  ASSERT_TRUE(id);
  EXPECT_TRUE(*id == std::to_string(before) || *id == std::to_string(after)) << *id;

  const PLT_ServiceReference service = device->FindServiceByType(kDeviceContentDirectory);
  const UpnpAction* description = service->GetTable().findAction("GetSystemUpdateID");
  ASSERT_NE(description, nullptr);
  // Calling the function with a given time avoids the real clock: 1000 / 20 and 1019 / 20 both
  // give 50, and 1020 / 20 gives 51. Each call also stores its result in the service's state
  // variable, so the last one, 51, is what remains.
  PLT_Action action(*description, service);
  EXPECT_EQ(CurrentSystemUpdateId(action, 1000), "50");
  EXPECT_EQ(CurrentSystemUpdateId(action, 1019), "50");
  EXPECT_EQ(CurrentSystemUpdateId(action, 1020), "51");
  std::string stored;
  ASSERT_EQ(service->GetStateVariableValue("SystemUpdateID", stored), NPT_SUCCESS);
  EXPECT_EQ(stored, "51");
}

// For a specification that doesn't parse, formats and sides are not compared, so their values in
// those rows have no effect.
struct IconSpecCase {
  const char* spec;
  bool parses;
  std::vector<std::string> formats;
  std::vector<int> sides;
};

TEST(DeviceIconSpecTest, ParsesFormatsAndSquareSizes) {
  // Formats are lowercased and repeated ones dropped. Empty sections are skipped, so
  // "png;;64:64,64x32" still has two, while a third filled section fails. Sizes that aren't square
  // are left out: 64x32 beside 64:64 does no harm, but alone it leaves no size and the parse
  // fails.
  const IconSpecCase cases[] = {
      {"png,jpeg;260x260,120x120,48x48", true, {"png", "jpeg"}, {260, 120, 48}},
      {"PNG;64x64", true, {"png"}, {64}},
      {"png,png,jpeg;32x32", true, {"png", "jpeg"}, {32}},
      {"png;;64:64,64x32", true, {"png"}, {64}},
      {"png;64x32", false, {"png"}, {}},
      {"gif;64x64", false, {}, {64}},
      {"png;64x64;1", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const IconSpecCase& c : cases) {
    std::vector<std::string> formats;
    std::vector<Resolution> sizes;
    EXPECT_EQ(ParseIconSpec(c.spec, formats, sizes), c.parses) << c.spec;
    if (!c.parses) continue;
    EXPECT_EQ(formats, c.formats) << c.spec;
    std::vector<int> sides;
    // Comparing widths is enough, as sizes that aren't square don't get this far.
    for (const Resolution& size : sizes) sides.push_back(size.width);
    EXPECT_EQ(sides, c.sides) << c.spec;
  }
}

}  // namespace

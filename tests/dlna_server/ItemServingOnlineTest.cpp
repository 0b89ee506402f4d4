// Item serving of an online-service item: its conversions run on the local
// main server, which a fake answers at its fixed port (this program runs in a
// private network namespace), while the listing and the timeline are the
// online service's.
#include "dlna_server/TarnMediaConnectDelegate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/ClientProfileReader.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/OnlineServer.h"
#include "dlna_server/TranscodeSessionRegistry.h"
#include "foundation/files/AppPaths.h"
#include "foundation/files/Files.h"
#include "kit/NPT_HttpClient.h"
#include "kit/NPT_HttpEntity.h"
#include "kit/NPT_HttpServer.h"
#include "kit/PLT_HttpRequestContext.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TimelineQueue.h"
#include "support/Eventually.h"
#include "support/FakeMainServer.h"
#include "support/LogCapture.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

#include "ManualSessionTasks.h"

namespace {

// Set as a preference and compared with the local server's record, which shows whether that record
// was built from this test's settings.
constexpr const char* kOnlineLocalIdentifier = "10ca1-serving-online";
// The two servers have different tokens, so each recorded request shows whose credentials it
// carried.
constexpr const char* kOnlineAdminToken = "admin-token-7f21";
constexpr const char* kOnlineServiceToken = "online-token-5a0e";
constexpr const char* kOnlineListing = "/library/sections/1/all";
constexpr const char* kOnlineVideoStart = "/video/:/transcode/universal/start";
constexpr const char* kOnlineStop = "/video/:/transcode/universal/stop";
constexpr const char* kOnlineTimeline = "/:/timeline";
constexpr const char* kOnlineConvertedVideo = "3";  // converted for the TV profile

// Each test runs in a process of its own (the local server's record is made
// once per process); run together, a test whose record differs is skipped.
class ItemServingOnlineTest : public ::testing::Test {
 protected:
  // Serves the item of the path's rating key ("/object/<key>/file") from the
  // online listing.
  class OnlineHandler final : public NPT_HttpRequestHandler {
   public:
    // Keeps only a reference to the fixture, which outlives the server that owns this handler.
    explicit OnlineHandler(ItemServingOnlineTest& test) : test_(test) {}
    NPT_Result SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                             NPT_HttpResponse& response) override {
      const std::string path = request.GetUrl().GetPath();
      // "/object/" is 8 characters long, so in "/object/3/file" the key runs from position 8 to
      // the slash at 9 and is "3".
      const std::string ratingKey = path.substr(8, path.find('/', 8) - 8);
      // Fetched from the online service for each request, which is why the listing appears among
      // the requests that server records.
      const auto [container, status] = test_.client_->getContainer(kOnlineListing);
      if (!container) return NPT_FAILURE;
      for (const auto& element : container->items()) {
        if (element->getOrDefault("ratingKey", "") != ratingKey) continue;
        const PLT_HttpRequestContext requestContext(request, context);
        return test_.delegate_->ProcessObjectRequest(request, requestContext, response, test_.profile_, container,
                                                     element, 0);
      }
      return NPT_FAILURE;
    }

   private:
    ItemServingOnlineTest& test_;
  };

  void SetUp() override {
    // The settings and the token file have to be in place before GetLocalServer() is first called,
    // since the record it builds then stays for the whole process.
    TestSettings::Install(
        {{"logDebug", "1"}, {"ProcessedMachineIdentifier", kOnlineLocalIdentifier}, {"DlnaReportTimeline", "1"}});
    std::ofstream(GetApplicationDataDirectory(true) + "/.LocalAdminToken", std::ios::binary) << kOnlineAdminToken;
    if (GetLocalServer().machineIdentifier != kOnlineLocalIdentifier) {
      // Skipping leaves SetUp at once, with the servers and the delegate still unset; TearDown
      // runs all the same.
      GTEST_SKIP() << "the local record was built by an earlier test of this process";
    }
    // Takes the fixed port at which the delegate looks for the local main server, unlike the
    // online fake, which gets a free one.
    local_ = std::make_unique<FakeMainServer>(
        FakeMainServerOptions{.port = FakeMainServer::kLocalPort, .token = kOnlineAdminToken});
    local_->serve(kOnlineVideoStart, HttpTestResponse::Text(200, std::string(5000, 'v'), "video/mp2t"));
    for (const char* path : {kOnlineStop, "/video/:/transcode/universal/ping"}) {
      local_->serve(path, HttpTestResponse::Text(200, ""));
    }
    online_.serveXml(kOnlineListing, ReadFileContents(std::string(MEDIA_DECISION_FIXTURES) + "/library.xml"));
    online_.serve(kOnlineTimeline, HttpTestResponse::Text(200, ""));
    // Changes the process-wide online server, from which the client on the next line is made;
    // TearDown puts an empty one back.
    SetOnlineServer(ServerRecord(std::string(kOnlineServerIdentifier), online_.baseUrl(), kOnlineServiceToken));
    client_ = TarnClient::Create(OnlineServer(), nullptr, 60);

    ClientProfileFile file{std::string(DLNA_SERVER_FIXTURES) + "/direct_tv.xml", {}};
    ASSERT_TRUE(ClientProfileReader::read(file));
    ASSERT_EQ(file.profiles.size(), 1u);
    profile_ = file.profiles.front();
    delegate_ = std::make_unique<TarnMediaConnectDelegate>(icons_, ClientProfileStore(),
                                                           std::make_unique<ObjectIdManagerDatabaseLoader>());
    // Set before the HTTP server starts, so that the first request already finds the registry
    // driven by the manual clock.
    delegate_->setTranscodeSessionRegistry(registry_);
    server_ = std::make_unique<NPT_HttpServer>(NPT_HttpServerOptions{.address = NPT_IpAddress::Loopback},
                                               std::make_shared<OnlineHandler>(*this));
    ASSERT_EQ(server_->Start(), NPT_SUCCESS);
  }

  void TearDown() override {
    // Null when SetUp skipped or failed early. Stopping comes first, so that no request opens a
    // new session during the steps below.
    if (server_) server_->Stop();
    // Well past the 30 seconds after which an idle session is stopped, so none outlives the fake
    // server it would talk to.
    tasks_->advance(120 * ManualSessionTasks::kSecond);
    // Reports are sent in the background, and one still under way would use the online server that
    // is reset next.
    EXPECT_TRUE(Eventually([] { return TimelineQueue::UnfinishedSendsForTesting() == 0; }));
    SetOnlineServer(ServerConnection());
  }

  // The body read to its end.
  std::pair<int, std::string> fetch(const std::string& ratingKey) {
    NPT_HttpRequest request("http://127.0.0.1:" + std::to_string(server_->GetPort()) + "/object/" + ratingKey + "/file",
                            "GET");
    request.GetHeaders().AddHeader("User-Agent", "Renderer/2.0");
    std::unique_ptr<NPT_HttpResponse> response;
    NPT_HttpClient client;
    // Status 0 stands for no answer at all, which no real response can have.
    if (client.SendRequest(request, response) != NPT_SUCCESS) return {0, ""};
    std::string body;
    NPT_InputStreamReference stream;
    if (response->GetEntity()->GetInputStream(stream) == NPT_SUCCESS) stream->Load(body);
    return {response->GetStatusCode(), body};
  }

  // Declared first, and so made before the members that start threads.
  const LogCapture log_;
  TempEnvironment environment_;
  std::unique_ptr<FakeMainServer> local_;
  FakeMainServer online_{FakeMainServerOptions{.port = 0, .token = kOnlineServiceToken}};
  std::shared_ptr<TarnClient> client_;
  std::shared_ptr<const ClientProfile> profile_;
  std::vector<PLT_DeviceIcon> icons_;
  // Time passes for the sessions only through advance(), so the 30 second wait is tested without
  // waiting.
  const std::shared_ptr<ManualSessionTasks> tasks_ = std::make_shared<ManualSessionTasks>(true);
  const std::shared_ptr<TranscodeSessionRegistry> registry_ = TranscodeSessionRegistry::Create(tasks_);
  std::unique_ptr<TarnMediaConnectDelegate> delegate_;
  // Declared last and so destroyed first, while the members its handler reaches through the
  // fixture still exist.
  std::unique_ptr<NPT_HttpServer> server_;
};

// The conversion is started on the local main server with its own token and
// stopped there 30 seconds after the body closed; the online service is asked
// for nothing but the listing and the playback reports.
TEST_F(ItemServingOnlineTest, AConversionRunsOnTheLocalMainServer) {
  const auto [status, body] = fetch(kOnlineConvertedVideo);
  EXPECT_EQ(status, 200);
  // The bytes are those only the local fake serves, so the body itself shows which server ran the
  // conversion.
  EXPECT_EQ(body, std::string(5000, 'v'));

  const std::vector<HttpTestRequest> starts = local_->requestsFor(kOnlineVideoStart);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].header("X-Tarn-Token"), kOnlineAdminToken);
  const std::optional<std::string> session = starts[0].queryValue("session");
  ASSERT_TRUE(session && !session->empty());
  // The start carries the token as a header and keeps it out of the URL.
  EXPECT_EQ(starts[0].queryValue("X-Tarn-Token"), std::nullopt);
  for (const HttpTestRequest& request : online_.requests()) {
    EXPECT_TRUE(request.path() == kOnlineListing || request.path() == kOnlineTimeline) << request.target;
    // The token may come as a header or as a query parameter; a request with neither gives the
    // empty text and fails the comparison.
    EXPECT_EQ(request.header("X-Tarn-Token").value_or(request.queryValue("X-Tarn-Token").value_or("")),
              kOnlineServiceToken)
        << request.target;
  }

  // The server closes the body on its own thread, possibly after the client has read it all.
  // Moving the clock before that would count time in which the session was still in use.
  ASSERT_TRUE(Eventually([&] { return registry_->openBodies(*session) == 0; }));
  // 29 seconds must not stop the session and one more must, which pins the limit at 30.
  tasks_->advance(29 * ManualSessionTasks::kSecond);
  EXPECT_TRUE(local_->requestsFor(kOnlineStop).empty());
  tasks_->advance(1 * ManualSessionTasks::kSecond);
  const std::vector<HttpTestRequest> stops = local_->requestsFor(kOnlineStop);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].queryValue("session"), *session);
  // Unlike the start, the stop request carries the local token in its query.
  EXPECT_EQ(stops[0].queryValue("X-Tarn-Token"), kOnlineAdminToken);

  // Playback progress goes to the online service, which the item is of.
  EXPECT_TRUE(Eventually([&] { return !online_.requestsFor(kOnlineTimeline).empty(); }));
  EXPECT_TRUE(local_->requestsFor(kOnlineTimeline).empty());
}

}  // namespace

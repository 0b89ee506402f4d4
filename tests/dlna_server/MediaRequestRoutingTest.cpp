// Media requests as a renderer sends them: through the layer's HTTP server to
// the delegate's router, which answers from a fake main server on an
// ephemeral loopback port. The fake stands for the online service, so that
// forwards may reach it; stored URLs and items carry a stale token that must
// never reach it.
#include "dlna_server/TarnMediaConnectDelegate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "client_profiles/ClientProfile.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/OnlineServer.h"
#include "dlna_server/TranscodeSessionRegistry.h"
#include "foundation/files/AppPaths.h"
#include "foundation/url/Url.h"
#include "kit/NPT_HttpClient.h"
#include "kit/NPT_HttpEntity.h"
#include "kit/NPT_HttpServer.h"
#include "kit/PLT_DeviceData.h"
#include "server_client/ServerConnection.h"
#include "support/ClosedLoopbackPort.h"
#include "support/Eventually.h"
#include "support/FakeMainServer.h"
#include "support/LogCapture.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

#include "ManualSessionTasks.h"

namespace {

constexpr const char* kRoutingLocalIdentifier = "5a4b3c2d1e0f5a4b3c2d1e0f5a4b3c2d1e0f5a4b";
constexpr const char* kRoutingAdminToken = "admin-token-77e1";
constexpr const char* kRoutingLiveToken = "live-token-3c9d";
// Stored URLs and the item's row carry this token while the online record carries the live one, so
// the token seen in a forwarded request tells which of the two was used.
constexpr const char* kRoutingStaleToken = "stale-token-0b52";
// The item's server: not a built-in identifier, so its stored row (with the
// stale token) is what the object id resolves to.
constexpr const char* kRoutingItemServer = "b0b";
constexpr const char* kRoutingItem = "item7";
constexpr const char* kRoutingItemWithoutArt = "item8";
// What /object/item7/session/abc/seg-1.ts becomes on the main server: the components after
// "session" are put behind the universal session path.
constexpr const char* kRoutingSessionFile = "/video/:/transcode/universal/session/abc/seg-1.ts";

// Hands every request to the delegate's router, as the device does.
class RoutingHandler final : public NPT_HttpRequestHandler {
 public:
  // Keeps only a reference, so the delegate must outlive the handler and the server that calls it.
  explicit RoutingHandler(TarnMediaConnectDelegate& delegate) : delegate_(delegate) {}
  NPT_Result SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                           NPT_HttpResponse& response) override {
    return delegate_.ProcessFileRequest(request, context, response);
  }

 private:
  TarnMediaConnectDelegate& delegate_;
};

struct RoutedAnswer {
  int status = 0;  // or the kit code of a failed exchange
  NPT_HttpHeaders headers;
  std::string body;
};

// Each test runs in a process of its own (the local server's record is made
// once per process); run together, a test whose record differs is skipped.
class MediaRequestTest : public ::testing::Test {
 protected:
  // The order matters: settings and token file come before the first GetLocalServer call, the
  // online record and the served answers before any request, and the stored items before the HTTP
  // server starts to accept clients.
  void SetUp() override {
    TestSettings::Install({{"logDebug", "1"},
                           {"ProcessedMachineIdentifier", kRoutingLocalIdentifier},
                           {"DlnaDescriptionIcons", "png;48x48"}});
    std::ofstream(GetApplicationDataDirectory(true) + "/.LocalAdminToken", std::ios::binary) << kRoutingAdminToken;
    if (GetLocalServer().machineIdentifier != kRoutingLocalIdentifier) {
      // Leaves SetUp at once, so delegate_, handler_ and server_ stay null for a skipped test.
      GTEST_SKIP() << "the local record was built by an earlier test of this process";
    }
    // Makes the fake's loopback origin one that forwards may reach, with the live token. Without
    // this record, a stored URL on the fake would count as foreign and be refused.
    SetOnlineServer(ServerRecord(std::string(kOnlineServerIdentifier), main_.baseUrl(), kRoutingLiveToken));
    // Item 7 has a thumb and item 8 below has none; that attribute alone decides between the
    // converted picture and the 404 of the NoPicture case.
    main_.serveXml("/library/metadata/7",
                   "<MediaContainer size=\"1\"><Video ratingKey=\"7\" key=\"/library/metadata/7\" type=\"movie\" "
                   "title=\"Seven\" thumb=\"/library/metadata/7/thumb/1\"/></MediaContainer>");
    main_.serveXml("/library/metadata/8",
                   "<MediaContainer size=\"1\"><Video ratingKey=\"8\" key=\"/library/metadata/8\" type=\"movie\" "
                   "title=\"Eight\"/></MediaContainer>");
    main_.serve("/photo/:/transcode", HttpTestResponse::Text(200, "jpeg-bytes", "image/jpeg"));
    main_.serve(kRoutingSessionFile, HttpTestResponse::Text(200, "segment", "video/mp2t"));

    auto profile = std::make_shared<ClientProfile>();
    profile->name = "Generic";
    ClientProfileStore store;
    store["Generic"] = profile;
    delegate_ = std::make_unique<TarnMediaConnectDelegate>(icons_, std::move(store),
                                                           std::make_unique<ObjectIdManagerDatabaseLoader>());
    // Same address as the online record but with the stale token: requests for the items reach the
    // same fake, and a forward that took its token from this row would show it.
    const ServerConnection itemServer = ServerRecord(kRoutingItemServer, main_.baseUrl(), kRoutingStaleToken);
    for (const auto& [id, path] : {std::pair{kRoutingItem, "/library/metadata/7"},
                                   std::pair{kRoutingItemWithoutArt, "/library/metadata/8"}}) {
      ObjectIdRow row;
      row.tarnPath = path;
      row.server = itemServer;
      // A failed insert ends SetUp here with a fatal failure, and the test body is then not run.
      ASSERT_TRUE(delegate_->database().insertObjectID(id, row));
    }
    handler_ = std::make_shared<RoutingHandler>(*delegate_);
    server_ = std::make_unique<NPT_HttpServer>(NPT_HttpServerOptions{.address = NPT_IpAddress::Loopback}, handler_);
    ASSERT_EQ(server_->Start(), NPT_SUCCESS);
  }

  // Also called after a skipped or failed SetUp, when server_ may still be null. The server is
  // stopped first, so that its requests end before the online record is emptied and the members
  // are destroyed.
  void TearDown() override {
    if (server_) server_->Stop();
    SetOnlineServer(ServerConnection());
  }

  // Stores `url` under `key` as a listing answer does, for the online
  // service (whose row names it by the built-in identifier).
  void Store(const std::string& key, const std::string& url) {
    // The record has neither URL nor token, only the identifier, so the live data must come from
    // the current online record. A failed assertion leaves just this helper; the calling test goes
    // on.
    ASSERT_TRUE(delegate_->database().insertShortKey("", url, key,
                                                     ServerRecord(std::string(kOnlineServerIdentifier), "", "")));
  }

  // Sends a real HTTP request over loopback to the port the server reports, so the answer has
  // passed through the server and the client of the kit before it is checked.
  RoutedAnswer Send(const std::string& method, const std::string& target,
                    const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    NPT_HttpRequest request("http://127.0.0.1:" + std::to_string(server_->GetPort()) + target, method);
    for (const auto& [name, value] : headers) request.GetHeaders().AddHeader(name, value);
    std::unique_ptr<NPT_HttpResponse> response;
    RoutedAnswer answer;
    NPT_HttpClient client;
    // A failed exchange yields no response to read. Its kit code goes into status, where a
    // comparison with an HTTP status then fails and shows it, and headers and body stay empty.
    if (const NPT_Result result = client.SendRequest(request, response); result != NPT_SUCCESS) {
      answer.status = result;
      return answer;
    }
    answer.status = response->GetStatusCode();
    answer.headers = response->GetHeaders();
    NPT_InputStreamReference body;
    // Without a stream the body stays empty, which is what the HEAD test expects.
    if (response->GetEntity()->GetInputStream(body) == NPT_SUCCESS) body->Load(answer.body);
    return answer;
  }

  // The requests the fake main server received for other paths than the
  // item listings.
  std::vector<HttpTestRequest> Forwarded() const {
    std::vector<HttpTestRequest> forwarded;
    for (HttpTestRequest& request : main_.requests()) {
      if (!request.path().starts_with("/library/metadata/")) forwarded.push_back(std::move(request));
    }
    return forwarded;
  }

  // Members are destroyed in reverse order: server, handler and delegate go before the fake main
  // server, the environment and the log capture they may still use. Keep delegate_ above handler_,
  // which refers to it.
  const LogCapture log_;
  TempEnvironment environment_;
  FakeMainServer main_;
  std::vector<PLT_DeviceIcon> icons_;
  std::unique_ptr<TarnMediaConnectDelegate> delegate_;
  std::shared_ptr<RoutingHandler> handler_;
  std::unique_ptr<NPT_HttpServer> server_;
};

// How one request is routed. `line` is a log text the route writes; the item
// serving route is told by its routing line alone, whatever item serving
// then answers.
struct RouteCase {
  const char* name;
  const char* method;
  std::string target;
  int status;  // 0: not checked (item serving answers)
  std::string line;
  // What the main server receives besides the listing: nothing ("") or one
  // request of `method` for this target; not checked when empty.
  std::optional<std::string> forwarded;
  // When false, the main server must have received no request at all, so the route was settled
  // from method, path or database alone.
  bool listingFetched = true;
};

void PrintTo(const RouteCase& route, std::ostream* out) { *out << route.method << " " << route.target; }

// Route lines are searched for as parts of the log text. The refusal text ends before the path, so
// one constant serves all the refused session cases.
const std::string kRoutedToItem = "ProcessFileRequest - routed to item serving";
const std::string kRefusedSession = "ERROR - ProcessFileRequest - refused session path: ";
// The live token consists of letters, digits and hyphens, so it looks the same in a query, with no
// escaping to allow for.
const std::string kLive = std::string("?X-Tarn-Token=") + kRoutingLiveToken;

// Two kinds of 404 appear in the session cases. For a%20b/seg%3B1.ts the request is forwarded and
// the fake has no answer for that path; for the refused ones the expected target is empty, so
// nothing but the listing may be asked. The refusal covers decoded text as well: %2E%2E is "..",
// %3F a question mark, %23 a hash, %5C a backslash and %0D%0A a line break. At least one component
// must follow "session"; /object/item7/session alone is served as an item.
const std::vector<RouteCase> kRouteCases = {
    {"PostIsRefusedBeforeAnyLookup", "POST", "/object/item7/file.mkv", 400,
     "ERROR - ProcessFileRequest - File request was not a GET or a HEAD", "", false},
    {"Root", "GET", "/", 404, "ERROR - ProcessFileRequest - invalid path: /", "", false},
    {"ObjectAlone", "GET", "/object", 400, "ERROR - ProcessFileRequest - invalid request: /object", "", false},
    {"ProxyAlone", "GET", "/proxy", 400, "ERROR - ProcessFileRequest - invalid request: /proxy", "", false},
    {"CapitalObjectIsUnrecognized", "GET", "/Object/item7/file.mkv", 404,
     "ERROR - ProcessFileRequest - request for unrecognized resource: /Object/item7/file.mkv", "", false},
    {"UnknownObjectId", "GET", "/object/nosuchid/file.mkv", 404,
     "ERROR - ProcessFileRequest - object_id not found: nosuchid", "", false},
    {"UnknownShortKey", "GET", "/proxy/nosuchkey/icon.png", 404,
     "ERROR - ProcessFileRequest - shortened url not found: /proxy/nosuchkey/icon.png", "", false},
    {"AlbumArtValueIgnoresCase", "GET", "/object/item7/file.mkv?albumArt=TRUE", 200,
     "ProcessFileRequest - routed to album art", std::nullopt},
    {"AlbumArtNameKeepsItsCase", "GET", "/object/item7/file.mkv?albumart=true", 0, kRoutedToItem, std::nullopt},
    {"ItemServing", "GET", "/object/item7/file.mkv", 0, kRoutedToItem, std::nullopt},
    {"HeadIsRoutedLikeGet", "HEAD", "/object/item7/file.mkv", 0, kRoutedToItem, std::nullopt},
    {"SessionWithThreeComponentsIsAnItem", "GET", "/object/item7/session", 0, kRoutedToItem, std::nullopt},
    {"NoPicture", "GET", "/object/item8/file.mkv?albumArt=true", 404, "ERROR - Unable to get album art url for Eight",
     ""},
    {"SessionFile", "GET", "/object/item7/session/abc/seg-1.ts", 200,
     "ProcessFileRequest - routed to a conversion session", kRoutingSessionFile + kLive},
    {"SessionFileHead", "HEAD", "/object/item7/session/abc/seg-1.ts", 200,
     "ProcessFileRequest - routed to a conversion session", kRoutingSessionFile + kLive},
    {"SessionComponentsAreEncodedAgain", "GET", "/object/item7/session/a%20b/seg%3B1.ts", 404,
     "ProcessFileRequest - routed to a conversion session",
     "/video/:/transcode/universal/session/a%20b/seg%3B1.ts" + kLive},
    {"SessionDotDot", "GET", "/object/item7/session/../../library/sections", 404, kRefusedSession, ""},
    {"SessionEncodedDotDot", "GET", "/object/item7/session/%2E%2E/%2e%2e/library/sections", 404, kRefusedSession,
     ""},
    {"SessionDot", "GET", "/object/item7/session/./seg-1.ts", 404, kRefusedSession, ""},
    {"SessionEmptyComponent", "GET", "/object/item7/session/abc//seg-1.ts", 404, kRefusedSession, ""},
    {"SessionQuestionMark", "GET", "/object/item7/session/abc%3Fkey=1/seg-1.ts", 404, kRefusedSession, ""},
    {"SessionHash", "GET", "/object/item7/session/abc%23x/seg-1.ts", 404, kRefusedSession, ""},
    {"SessionBackslash", "GET", "/object/item7/session/abc%5C..%5Cx/seg-1.ts", 404, kRefusedSession, ""},
    {"SessionControlCharacter", "GET", "/object/item7/session/abc%0D%0AX-Injected:%201/seg-1.ts", 404,
     kRefusedSession, ""},
};

// Adds the parameter to the shared fixture, which itself stays free of it so that the proxy tests
// can use it with TEST_F.
class MediaRequestRoutingTest : public MediaRequestTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(MediaRequestRoutingTest, RoutesByMethodPathAndQuery) {
  const RouteCase& route = GetParam();
  const RoutedAnswer answer = Send(route.method, route.target);

  if (route.status != 0) {
    EXPECT_EQ(answer.status, route.status);
  }
  EXPECT_EQ(log_.count(route.line), 1u) << log_.text();
  // The listing counts as a request too, so a refused session must still show one here although it
  // forwards nothing.
  EXPECT_EQ(main_.requestCount() > 0, route.listingFetched) << log_.text();
  if (!route.listingFetched) {
    EXPECT_EQ(log_.count("Mapped object"), 0u);
  }
  // No value skips the check, while an empty string demands that nothing was forwarded; the two
  // must not be mixed up in the table.
  if (route.forwarded) {
    const std::vector<HttpTestRequest> forwarded = Forwarded();
    if (route.forwarded->empty()) {
      // The streamed message is evaluated only when the expectation fails, so front() is not
      // called on an empty vector.
      EXPECT_TRUE(forwarded.empty()) << forwarded.front().target;
    } else {
      // Has to be fatal, as the lines below read the first element.
      ASSERT_EQ(forwarded.size(), 1u);
      EXPECT_EQ(forwarded[0].method, route.method);
      EXPECT_EQ(forwarded[0].target, *route.forwarded);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, MediaRequestRoutingTest, ::testing::ValuesIn(kRouteCases),
                         [](const ::testing::TestParamInfo<RouteCase>& info) { return info.param.name; });

using ProxyRequestTest = MediaRequestTest;

// The stored URL of a part on the online service, with a token gone stale.
constexpr const char* kStoredPart = "/library/parts/1/file.mkv";

// The range 2-5 includes both ends, so the answer has four bytes: "cdef" out of a file of ten that
// starts with "abcdef".
TEST_F(ProxyRequestTest, RangeReachesTheMainServerAndThePartialAnswerKeepsItsContentRange) {
  Store("skpart", main_.url(kStoredPart) + "?X-Tarn-Token=" + kRoutingStaleToken);
  main_.serve(kStoredPart, HttpTestResponse{.status = 206,
                                            .headers = {{"Content-Type", "video/x-matroska"},
                                                        {"Content-Range", "bytes 2-5/10"},
                                                        {"Accept-Ranges", "bytes"}},
                                            .body = "cdef"});

  const RoutedAnswer answer = Send("GET", "/proxy/skpart/file.mkv", {{"Range", "bytes=2-5"}});

  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.body, "cdef");
  // Asserted first, because the next line dereferences the returned pointer or optional.
  ASSERT_TRUE(answer.headers.GetHeaderValue("Content-Range"));
  EXPECT_EQ(*answer.headers.GetHeaderValue("Content-Range"), "bytes 2-5/10");
  ASSERT_TRUE(answer.headers.GetHeaderValue("Content-Type"));
  EXPECT_EQ(*answer.headers.GetHeaderValue("Content-Type"), "video/x-matroska");
  const std::vector<HttpTestRequest> forwarded = main_.requestsFor(kStoredPart);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].header("Range"), "bytes=2-5");
  // Stored with the stale token, asked with the live one: the token is replaced at the time of the
  // request, not when the URL is stored.
  EXPECT_EQ(forwarded[0].target, kStoredPart + kLive);
  EXPECT_EQ(log_.count("Responding HTTP/1.1 206"), 1u);
}

TEST_F(ProxyRequestTest, HeadIsForwardedAsHeadAndAnsweredWithoutBody) {
  Store("skpart", main_.url(kStoredPart));
  // The fake is given ten bytes of body for this path, so an empty body at the client shows that
  // HEAD was kept on the way.
  main_.serve(kStoredPart, HttpTestResponse::Text(200, "0123456789", "video/x-matroska"));

  const RoutedAnswer answer = Send("HEAD", "/proxy/skpart/file.mkv");

  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "");
  const std::vector<HttpTestRequest> forwarded = main_.requestsFor(kStoredPart);
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].method, "HEAD");
}

TEST_F(ProxyRequestTest, OnlyEndToEndHeadersOfTheClientReachTheMainServer) {
  Store("skpart", main_.url(kStoredPart));
  main_.serve(kStoredPart, HttpTestResponse::Text(200, "part"));
  // This request goes straight to the delegate, without the kit's client and server in between, so
  // the router sees the headers just as they are listed here.
  NPT_HttpRequest request("http://renderer.example:32469/proxy/skpart/file.mkv", "GET");
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"Host", "renderer.example:32469"}, {"Connection", "keep-alive"}, {"Keep-Alive", "timeout=5"},
           {"TE", "trailers"}, {"Trailer", "Expires"}, {"Transfer-Encoding", "identity"}, {"Upgrade", "h2c"},
           {"Proxy-Authorization", "Basic cmVuZGVyZXI="}, {"Proxy-Mode", "on"}, {"X-Tarn-Token", "client-token"},
           {"User-Agent", "renderer/1.0"}, {"getcontentFeatures.dlna.org", "1"}}) {
    request.GetHeaders().AddHeader(name, value);
  }
  const NPT_IpAddress loopback(0x7f000001);
  const NPT_HttpRequestContext context(NPT_SocketAddress(loopback, 32469), NPT_SocketAddress(loopback, 50000));
  NPT_HttpResponse response;

  ASSERT_EQ(delegate_->ProcessFileRequest(request, context, response), NPT_SUCCESS);

  EXPECT_EQ(response.GetStatusCode(), 200);
  const std::vector<HttpTestRequest> forwarded = main_.requestsFor(kStoredPart);
  ASSERT_EQ(forwarded.size(), 1u);
  // The client's Host names the renderer's view of this server. The forwarded one must name the
  // main server instead, so it is checked by its new value and not in the list of dropped headers.
  EXPECT_EQ(forwarded[0].header("Host"), "127.0.0.1:" + std::to_string(main_.port()));
  for (const char* dropped : {"Keep-Alive", "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Proxy-Authorization",
                              "Proxy-Mode", "X-Tarn-Token"}) {
    EXPECT_FALSE(forwarded[0].header(dropped)) << dropped;
  }
  EXPECT_EQ(forwarded[0].header("User-Agent"), "renderer/1.0");
  EXPECT_EQ(forwarded[0].header("getcontentFeatures.dlna.org"), "1");
  // The client's own X-Tarn-Token header is dropped above, and the live token travels in the
  // query.
  EXPECT_EQ(forwarded[0].target, kStoredPart + kLive);
}

TEST_F(ProxyRequestTest, TheMainServersRefusalsArePassedOnWithTheirBody) {
  for (const int status : {401, 404}) {
    SCOPED_TRACE(status);
    // The second turn stores the same key again, and Store asserts that this insert succeeds as
    // well.
    Store("skpart", main_.url(kStoredPart));
    main_.serve(kStoredPart, HttpTestResponse::Text(status, "refused " + std::to_string(status)));

    const RoutedAnswer answer = Send("GET", "/proxy/skpart/file.mkv");

    EXPECT_EQ(answer.status, status);
    EXPECT_EQ(answer.body, "refused " + std::to_string(status));
  }
}

TEST_F(ProxyRequestTest, AMainServerThatIsDownGivesTheKitCodeAndTheKitsErrorPage) {
  const std::string down = "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/";
  // The online record has to move to the closed port too. Otherwise the stored URL would be on a
  // foreign origin and be answered with 404 before any connection was tried.
  SetOnlineServer(ServerRecord(std::string(kOnlineServerIdentifier), down, kRoutingLiveToken));
  Store("skdown", down + "library/parts/1/file.mkv");

  const RoutedAnswer answer = Send("GET", "/proxy/skdown/file.mkv");

  // The client sees only a 500; the kit's connection code is found in the log, checked below.
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(log_.errorCount("NPT_HttpClient::SendRequest to " + down + "library/parts/1/file.mkv?X-Tarn-Token="), 1u)
      << log_.text();
  EXPECT_EQ(log_.errorCount("ProcessFileRequest - ProcessProxyRequest returned " +
                            std::to_string(NPT_ERROR_CONNECTION_REFUSED)),
            1u)
      << log_.text();
}

TEST_F(ProxyRequestTest, AStoredUrlOnAnotherOriginIsNeverFetched) {
  HttpTestServer other;
  // This server would answer 200 to anything, so a count of zero requests below shows that the URL
  // was refused and not merely that the fetch failed.
  other.setHandler([](const HttpTestRequest&) { return HttpTestResponse::Text(200, "other"); });
  // The main server's host on another port, under another name or scheme
  // is another origin too.
  Store("skother", other.url(kStoredPart) + "?X-Tarn-Token=" + kRoutingStaleToken);
  // The name localhost leads to the same machine, but hosts are compared as written, not by the
  // address they resolve to.
  Store("skname", "http://localhost:" + std::to_string(main_.port()) + kStoredPart);
  Store("skscheme", "https://127.0.0.1:" + std::to_string(main_.port()) + kStoredPart);
  Store("skfile", "file:///etc/passwd");

  for (const char* key : {"skother", "skname", "skscheme", "skfile"}) {
    SCOPED_TRACE(key);
    const RoutedAnswer answer = Send("GET", std::string("/proxy/") + key + "/file.mkv");
    EXPECT_EQ(answer.status, 404);
  }
  EXPECT_EQ(other.requestCount(), 0u);
  EXPECT_EQ(Forwarded().size(), 0u);
  // One line for each of the four keys.
  EXPECT_EQ(log_.errorCount("ProcessProxyRequest - not forwarding to a URL outside the main servers: "), 4u);
}

TEST_F(ProxyRequestTest, StoredTokensAreReplacedByTheLiveOnesAlsoInsideTheNestedSource) {
  // A picture of the online service converted by the main server: the
  // token of each server baked in when the listing was answered.
  const std::string source = main_.url("/library/metadata/7/thumb/1") + "?X-Tarn-Token=" + kRoutingStaleToken;
  // The source is percent-encoded, so its own question mark and token stay inside the url value
  // and are not taken for parameters of the outer request.
  Store("skphoto", main_.url("/photo/:/transcode") + "?format=jpeg&url=" + UrlEncode(source) +
                       "&width=512&height=512&X-Tarn-Token=" + kRoutingStaleToken);

  const RoutedAnswer answer = Send("GET", "/proxy/skphoto/albumart.jpg");

  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "jpeg-bytes");
  const std::vector<HttpTestRequest> forwarded = main_.requestsFor("/photo/:/transcode");
  ASSERT_EQ(forwarded.size(), 1u);
  // Expected source after the exchange: its token is replaced while it is decoded, then the whole
  // is encoded again. The other parameters keep their order, and the outer token comes last.
  const std::string liveSource = main_.url("/library/metadata/7/thumb/1") + kLive;
  EXPECT_EQ(forwarded[0].query(),
            "format=jpeg&url=" + UrlEncode(liveSource) + "&width=512&height=512&X-Tarn-Token=" + kRoutingLiveToken);
  // The whole log is searched, so the nested token is covered along with the outer one.
  EXPECT_EQ(log_.text().find(kRoutingLiveToken), std::string::npos);
  EXPECT_EQ(log_.text().find(kRoutingStaleToken), std::string::npos);
}

TEST_F(ProxyRequestTest, ASessionOfAnOnlineItemIsAskedOfTheLocalMainServer) {
  ObjectIdRow row;
  row.tarnPath = "/library/metadata/7";
  row.server = ServerRecord(std::string(kOnlineServerIdentifier), "", "");
  ASSERT_TRUE(delegate_->database().insertObjectID("online7", row));

  // Nothing listens on the local main server's port outside a namespace.
  const RoutedAnswer answer = Send("GET", "/object/online7/session/abc/seg-1.ts");

  EXPECT_EQ(answer.status, 500);
  // The fake stands for the online service and must not be asked for the segment, even though it
  // could serve it.
  EXPECT_EQ(main_.requestsFor(kRoutingSessionFile).size(), 0u);
  EXPECT_EQ(log_.errorCount(std::string("NPT_HttpClient::SendRequest to http://127.0.0.1:32400") + kRoutingSessionFile +
                            "?X-Tarn-Token="),
            1u)
      << log_.text();
  EXPECT_EQ(log_.errorCount("ProcessFileRequest - ProcessProxyRequest(PFR) returned "), 1u);
}

// A file of a conversion session (an HLS segment) keeps its session alive
// as a converted item's body does: the session is stopped on the item's
// server 30 seconds after the last file was sent, not while files follow. A
// HEAD sends no file and holds nothing.
TEST_F(ProxyRequestTest, ASessionFileKeepsItsSessionAlive) {
  // Time moves only through advance, so the 30 seconds pass without waiting. The double is created
  // without sending, so the stop request is recorded but does not go out to the fake.
  const auto tasks = std::make_shared<ManualSessionTasks>();
  const std::shared_ptr<TranscodeSessionRegistry> registry = TranscodeSessionRegistry::Create(tasks);
  delegate_->setTranscodeSessionRegistry(registry);

  EXPECT_EQ(Send("HEAD", "/object/item7/session/abc/seg-1.ts").status, 200);
  EXPECT_EQ(registry->sessionCount(), 0u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Send("GET", "/object/item7/session/abc/seg-1.ts").body, "segment");
    // The client may have the whole body before the server's side has closed it. The clock may
    // move only after openBodies is back to 0, since the wait for the stop is counted from the end
    // of the last body.
    ASSERT_TRUE(Eventually([&] { return registry->sessionCount() == 1 && registry->openBodies("abc") == 0; }));
    // Files are sent at 0, 20 and 40 seconds and the loop ends at 60. That is twice the limit
    // since the first file but only 20 seconds since the last, so no stop is due.
    tasks->advance(20 * ManualSessionTasks::kSecond);
  }
  EXPECT_TRUE(tasks->requestsTo("/stop").empty());
  // Reaches 70 seconds, which is 40 + 30: the stop falls due exactly now and is run by this call.
  tasks->advance(10 * ManualSessionTasks::kSecond);
  const std::vector<ManualSessionTasks::Request> stops = tasks->requestsTo("/video/:/transcode/universal/stop");
  ASSERT_EQ(stops.size(), 1u);
  // The stop is addressed with the token of the item's stored row, here the stale one, and not
  // with the live token that forwards get.
  EXPECT_EQ(stops[0].url, main_.url("/video/:/transcode/universal/stop?session=abc&X-Tarn-Token=") +
                              kRoutingStaleToken);
  EXPECT_EQ(registry->sessionCount(), 0u);
}

TEST_F(ProxyRequestTest, AlbumArtFetchesTheItemsPictureConvertedForTheClient) {
  const RoutedAnswer answer = Send("GET", std::string("/object/") + kRoutingItem + "/file.mkv?albumArt=true");

  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "jpeg-bytes");
  ASSERT_TRUE(answer.headers.GetHeaderValue("Content-Type"));
  EXPECT_EQ(*answer.headers.GetHeaderValue("Content-Type"), "image/jpeg");
  const std::vector<HttpTestRequest> forwarded = main_.requestsFor("/photo/:/transcode");
  ASSERT_EQ(forwarded.size(), 1u);
  // The item's own server converts its picture, fetched over its loopback.
  const std::string query = forwarded[0].query();
  // The source is named by the main server's usual loopback address, not by the fake's port. Only
  // its beginning is compared, so whatever follows the path inside the encoded value is left open.
  EXPECT_NE(query.find("url=" + UrlEncode("http://127.0.0.1:32400/library/metadata/7/thumb/1")), std::string::npos)
      << query;
  EXPECT_NE(query.find("width=512"), std::string::npos) << query;
  EXPECT_NE(query.find("height=512"), std::string::npos) << query;
  // The converting request goes to the fake, which the online record names, so it ends with the
  // live token although the item's row holds the stale one.
  EXPECT_TRUE(query.ends_with(std::string("&X-Tarn-Token=") + kRoutingLiveToken)) << query;
  // The title in this line comes from the listing served for item 7, which shows that the item was
  // loaded before its picture was asked for.
  EXPECT_EQ(log_.count("Serving up album art for Seven: "), 1u) << log_.text();
}

}  // namespace

// Item serving as a renderer meets it: requests to the delegate's
// ProcessObjectRequest through the HTTP server on an ephemeral loopback port,
// the items of a listing on a fake main server, conversion sessions on a
// manual clock.
#include "dlna_server/TarnMediaConnectDelegate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/ClientProfileReader.h"
#include "dlna_server/ItemServer.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/TranscodeSessionRegistry.h"
#include "foundation/files/Files.h"
#include "kit/NPT_HttpClient.h"
#include "kit/NPT_HttpServer.h"
#include "kit/PLT_HttpRequestContext.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TimelineQueue.h"
#include "support/Eventually.h"
#include "support/FakeMainServer.h"
#include "support/HttpTestServer.h"
#include "support/LogCapture.h"
#include "support/RawHttpConnection.h"
#include "support/ServerRecord.h"
#include "support/TempEnvironment.h"
#include "support/TestSettings.h"

#include "ManualSessionTasks.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kServingSecond = ManualSessionTasks::kSecond;
constexpr const char* kServingToken = "serving-token-4e1b";
constexpr const char* kServingListing = "/library/sections/1/all";
constexpr const char* kServingDirectFile = "/library/parts/1011/file.mp4";
constexpr const char* kServingPhotoFile = "/library/parts/14011/file.jpg";
constexpr const char* kServingVideoStart = "/video/:/transcode/universal/start";
constexpr const char* kServingMusicStart = "/music/:/transcode/universal/start";
constexpr const char* kServingPhotoTranscode = "/photo/:/transcode";
constexpr const char* kServingStop = "/video/:/transcode/universal/stop";
constexpr const char* kServingTimeline = "/:/timeline";
// Rating keys of the listing: played directly by the TV, converted video,
// converted music, a JPEG.
constexpr const char* kDirectVideo = "1";
constexpr const char* kConvertedVideo = "3";
constexpr const char* kConvertedTrack = "12";
constexpr const char* kPhoto = "14";

// The decision fixtures' library, with the extra request headers a main
// server may ask for and items that cannot be served.
std::string ServingListing() {
  std::string xml = ReadFileContents(std::string(MEDIA_DECISION_FIXTURES) + "/library.xml");
  const std::string root = "<MediaContainer ";
  xml.insert(xml.find(root) + root.size(),
             "httpHeaders=\"Referer=http%3A%2F%2Frenderer.invalid%2F&amp;X-Split=a%0D%0AInjected%3A%201\" ");
  const std::string extra =
      "<Video ratingKey=\"90\" type=\"movie\" title=\"No Key\"/>"
      "<Video ratingKey=\"91\" key=\"/library/metadata/91\" type=\"movie\" title=\"No Media\"/>"
      "<Video ratingKey=\"92\" key=\"/library/metadata/92\" type=\"movie\" title=\"Part Without Key\" "
      "duration=\"60000\"><Media id=\"921\" container=\"mp4\" videoCodec=\"h264\" audioCodec=\"aac\" width=\"1920\" "
      "height=\"1080\" bitrate=\"6000\"><Part id=\"9211\" container=\"mp4\" size=\"45000000\" duration=\"60000\" "
      "exists=\"1\" accessible=\"1\"><Stream id=\"90\" streamType=\"1\" codec=\"h264\" level=\"41\" bitDepth=\"8\" "
      "width=\"1920\" height=\"1080\" frameRate=\"23.976\" bitrate=\"5800\" selected=\"1\"/><Stream id=\"91\" "
      "streamType=\"2\" codec=\"aac\" channels=\"2\" samplingRate=\"48000\" bitrate=\"192\" selected=\"1\"/>"
      "</Part></Media></Video>";
  xml.insert(xml.rfind("</MediaContainer>"), extra);
  return xml;
}

std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A profile fixture, optionally with one more setting and texts replaced.
std::shared_ptr<const ClientProfile> LoadServingProfile(
    const TempEnvironment& environment, const std::string& name, const std::string& extraSetting = "",
    const std::vector<std::pair<std::string, std::string>>& replacements = {}) {
  std::string xml = ReadFileContents(std::string(DLNA_SERVER_FIXTURES) + "/" + name);
  if (!extraSetting.empty()) xml = ReplaceFirst(xml, "<Settings>", "<Settings>" + extraSetting);
  for (const auto& [from, to] : replacements) xml = ReplaceFirst(xml, from, to);
  const std::string path = environment.path("profile-" + std::to_string(std::hash<std::string>()(xml)) + ".xml");
  std::ofstream(path, std::ios::binary) << xml;
  ClientProfileFile file{path, {}};
  if (!ClientProfileReader::read(file) || file.profiles.size() != 1) return nullptr;
  return file.profiles.front();
}

// The TV's video conversion target with `setting` (settings) added last.
std::vector<std::pair<std::string, std::string>> TvVideoTargetWith(const std::string& setting) {
  const std::string seek = "<Setting name=\"TranscodeSeekOffering\" value=\"all\" />";
  return {{seek, seek + setting}};
}

const std::string kEstimateLength = "<Setting name=\"EstimateContentLength\" value=\"true\" />";

// The value of query parameter `name` in `query` ("" when absent).
std::string ServingQueryValue(const std::string& query, const std::string& name) {
  const std::string key = name + "=";
  for (size_t at = 0; at < query.size();) {
    const size_t end = std::min(query.find('&', at), query.size());
    if (query.compare(at, key.size(), key) == 0) return query.substr(at + key.size(), end - at - key.size());
    at = end + 1;
  }
  return "";
}

// One timeline report as the main server got it.
struct TimelineReport {
  std::string state;
  int64_t time = 0;  // milliseconds
};

struct ServedAnswer {
  NPT_Result result = NPT_FAILURE;
  int status = 0;
  NPT_HttpHeaders headers;
  std::string body;
  NPT_Result bodyResult = NPT_SUCCESS;

  std::string header(const std::string& name) const {
    const std::string* value = headers.GetHeaderValue(name);
    return value ? *value : "<none>";
  }
};

class ItemServingTest : public ::testing::Test {
 protected:
  // Hands every request to item serving with the item its path names
  // ("/object/<rating key>/file"), from a fresh listing as routing fetches it.
  class Handler final : public NPT_HttpRequestHandler {
   public:
    explicit Handler(ItemServingTest& test) : test_(test) {}
    NPT_Result SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                             NPT_HttpResponse& response) override {
      return test_.serveObject(request, context, response);
    }

   private:
    ItemServingTest& test_;
  };

  void SetUp() override {
    TestSettings::Install({{"logDebug", "1"}, {"DlnaReportTimeline", "1"}, {"DlnaDescriptionIcons", "png;48x48"}});
    main_.serveXml(kServingListing, ServingListing());
    main_.serveXml("/", "<MediaContainer multiuser=\"1\"/>");
    for (const char* path : {kServingStop, "/video/:/transcode/universal/ping", kServingTimeline}) {
      main_.serve(path, HttpTestResponse::Text(200, ""));
    }
    // A main server on the local network: the client's local quality applies.
    ServerConnection record = ServerRecord("5e7", main_.baseUrl(), kServingToken);
    record.local = true;
    client_ = TarnClient::Create(record, nullptr, 60);
    tv_ = LoadServingProfile(environment_, "direct_tv.xml");
    player_ = LoadServingProfile(environment_, "converting_player.xml");
    ASSERT_TRUE(tv_ && player_);
    setProfile(tv_);
    ClientProfileStore store;
    store["Generic"] = tv_;
    delegate_ = std::make_shared<TarnMediaConnectDelegate>(icons_, std::move(store),
                                                           std::make_unique<ObjectIdManagerDatabaseLoader>());
    delegate_->setTranscodeSessionRegistry(registry_);
    delegate_->decisionCache().setClock([this] { return now_.load(); });
    ASSERT_EQ(server_.Start(), NPT_SUCCESS);
  }

  void TearDown() override {
    server_.Stop();
    tasks_->advance(120 * kServingSecond);  // every session stopped, ping cycles ended
    // The last timeline reports are sent on the process's pool: none may still
    // be reading the environment when the next test changes it.
    EXPECT_TRUE(Eventually([] { return TimelineQueue::UnfinishedSendsForTesting() == 0; }));
  }

  void setProfile(std::shared_ptr<const ClientProfile> profile) {
    const std::lock_guard lock(mutex_);
    profile_ = std::move(profile);
  }

  // The listing and its element of `ratingKey` as routing would fetch them.
  std::pair<std::shared_ptr<TarnContainer>, std::shared_ptr<TarnItem>> item(const std::string& ratingKey) {
    const auto [container, status] = client_->getContainer(kServingListing);
    if (!container) return {};
    for (const auto& element : container->items()) {
      if (element->getOrDefault("ratingKey", "") == ratingKey) return {container, element};
    }
    return {container, nullptr};
  }

  NPT_Result serveObject(NPT_HttpRequest& request, const NPT_HttpRequestContext& context, NPT_HttpResponse& response) {
    const std::string path = request.GetUrl().GetPath();
    const std::string ratingKey = path.substr(8, path.find('/', 8) - 8);  // after "/object/"
    const auto [container, element] = item(ratingKey);
    // A file of a conversion session ("/object/<key>/session/<session>/..."),
    // forwarded as routing does.
    if (const size_t at = path.find("/session/"); at != std::string::npos && element) {
      const std::string rest = path.substr(at);
      const std::string session = rest.substr(9, rest.find('/', 9) - 9);
      const ServerConnection server = ItemServer(*element);
      return delegate_->ProcessProxyRequest(request, response,
                                            element->absoluteUrl("/video/:/transcode/universal" + rest, true),
                                            &server, session);
    }
    std::shared_ptr<const ClientProfile> profile;
    {
      const std::lock_guard lock(mutex_);
      profile = profile_;
    }
    const PLT_HttpRequestContext requestContext(request, context);
    return delegate_->ProcessObjectRequest(request, requestContext, response, profile, container, element,
                                           partIndex_);
  }

  // The request as a renderer sends it, answered through the HTTP server;
  // the body read to its end (or until it fails).
  ServedAnswer fetch(const std::string& ratingKey, const std::string& method = "GET",
                     const std::vector<std::pair<std::string, std::string>>& headers = {},
                     const std::string& query = "") {
    return fetchPath("/object/" + ratingKey + "/file" + query, method, headers);
  }

  ServedAnswer fetchPath(const std::string& target, const std::string& method = "GET",
                         const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    NPT_HttpRequest request("http://127.0.0.1:" + std::to_string(server_.GetPort()) + target, method);
    request.GetHeaders().AddHeader("User-Agent", "Renderer/2.0");
    for (const auto& [name, value] : headers) request.GetHeaders().AddHeader(name, value);
    std::unique_ptr<NPT_HttpResponse> response;
    NPT_HttpClient client;
    ServedAnswer answer;
    answer.result = client.SendRequest(request, response);
    if (answer.result != NPT_SUCCESS) return answer;
    answer.status = response->GetStatusCode();
    answer.headers = response->GetHeaders();
    NPT_InputStreamReference body;
    if (response->GetEntity()->GetInputStream(body) == NPT_SUCCESS) answer.bodyResult = body->Load(answer.body);
    return answer;
  }

  // ProcessObjectRequest called directly, for its result.
  NPT_Result serveDirectly(const std::string& ratingKey, int partIndex = 0) {
    NPT_HttpRequest request("http://127.0.0.1:32469/object/" + ratingKey + "/file", "GET");
    const NPT_IpAddress loopback(0x7f000001);
    const NPT_HttpRequestContext context(NPT_SocketAddress(loopback, 32469), NPT_SocketAddress(loopback, 50000));
    const PLT_HttpRequestContext requestContext(request, context);
    NPT_HttpResponse response;
    const auto [container, element] = item(ratingKey);
    return delegate_->ProcessObjectRequest(request, requestContext, response, tv_, container, element, partIndex);
  }

  // The last request the main server got for `path`.
  HttpTestRequest lastRequest(const std::string& path) const {
    const auto requests = main_.requestsFor(path);
    return requests.empty() ? HttpTestRequest{} : requests.back();
  }

  // "state" of each timeline report, once every send has finished.
  std::vector<std::string> timelineStates() const {
    EXPECT_TRUE(Eventually([] { return TimelineQueue::UnfinishedSendsForTesting() == 0; }));
    std::vector<std::string> states;
    for (const HttpTestRequest& report : main_.requestsFor(kServingTimeline)) {
      states.push_back(ServingQueryValue(report.query(), "state"));
    }
    return states;
  }

  // The timeline reports after the first `skip`, once the last body's
  // "stopped" report has arrived and every send has finished.
  std::vector<TimelineReport> timelineReportsAfter(size_t skip) const {
    const auto stopped = [&] {
      const auto reports = main_.requestsFor(kServingTimeline);
      return std::any_of(reports.begin() + std::min(skip, reports.size()), reports.end(),
                         [](const HttpTestRequest& report) {
                           return ServingQueryValue(report.query(), "state") == "stopped";
                         });
    };
    EXPECT_TRUE(Eventually(stopped, 5s)) << "no \"stopped\" report";
    EXPECT_TRUE(Eventually([] { return TimelineQueue::UnfinishedSendsForTesting() == 0; }));
    std::vector<TimelineReport> reports;
    const auto requests = main_.requestsFor(kServingTimeline);
    for (size_t i = skip; i < requests.size(); ++i) {
      const std::string time = ServingQueryValue(requests[i].query(), "time");
      reports.push_back({ServingQueryValue(requests[i].query(), "state"), time.empty() ? -1 : std::stoll(time)});
    }
    return reports;
  }

  void expectNothingLeft() const {
    EXPECT_TRUE(Eventually([&] { return server_.GetConnectionCount() == 0; }));
    EXPECT_EQ(registry_->sessionCount(), 0u);
    EXPECT_EQ(tasks_->pendingCount(), 0u);
    EXPECT_TRUE(Eventually([] { return TimelineQueue::UnfinishedSendsForTesting() == 0; }));
  }

  // The first log capture of a process sets the environment of its log
  // folder: made before anything starts threads that read the environment
  // (a capture made later, while timeline reports run, raced them).
  LogCapture firstLogCapture_;
  TempEnvironment environment_;
  FakeMainServer main_{FakeMainServerOptions{.port = 0, .token = kServingToken}};
  std::shared_ptr<TarnClient> client_;
  std::shared_ptr<const ClientProfile> tv_;
  std::shared_ptr<const ClientProfile> player_;
  std::vector<PLT_DeviceIcon> icons_;
  const std::shared_ptr<ManualSessionTasks> tasks_ = std::make_shared<ManualSessionTasks>(true);
  const std::shared_ptr<TranscodeSessionRegistry> registry_ = TranscodeSessionRegistry::Create(tasks_);
  std::atomic<int64_t> now_{1'000'000};
  std::shared_ptr<TarnMediaConnectDelegate> delegate_;
  int partIndex_ = 0;
  std::mutex mutex_;
  std::shared_ptr<const ClientProfile> profile_;  // guarded by mutex_
  NPT_HttpServer server_{NPT_HttpServerOptions{.address = NPT_IpAddress::Loopback}, std::make_shared<Handler>(*this)};
};

// The part file of a video, with the main server honouring "bytes=1000-".
HttpTestResponse ServingPartFile(const HttpTestRequest& request) {
  HttpTestResponse answer = HttpTestResponse::Text(200, std::string(4000, 'd'), "video/mp4");
  answer.headers = {{"Date", "Tue, 15 Dec 2026 12:00:00 GMT"}, {"Cache-Control", "no-cache"},
                    {"Accept-Ranges", "none"}};
  if (request.header("Range") == "bytes=1000-") {
    answer.status = 206;
    answer.body.resize(3000);
    answer.headers.emplace_back("Content-Range", "bytes 1000-3999/4000");
  }
  return answer;
}

TEST_F(ItemServingTest, DirectPlayPassesTheRangeAndAnswersWithDlnaHeaders) {
  main_.serve(kServingDirectFile, ServingPartFile);
  const LogCapture log;
  const ServedAnswer answer = fetch(kDirectVideo, "GET",
                                    {{"Range", "bytes=1000-"},
                                     {"getcontentFeatures.dlna.org", "1"},
                                     {"getAvailableSeekRange.dlna.org", "1"},
                                     {"transferMode.dlna.org", "Streaming"}});
  ASSERT_EQ(answer.result, NPT_SUCCESS);
  EXPECT_EQ(answer.status, 206);
  EXPECT_EQ(answer.header("Content-Range"), "bytes 1000-3999/4000");
  EXPECT_EQ(answer.header("Content-Length"), "3000");
  EXPECT_EQ(answer.body, std::string(3000, 'd'));
  EXPECT_EQ(answer.header("Content-Type"), "video/mp4");
  EXPECT_EQ(answer.header("Date"), "Tue, 15 Dec 2026 12:00:00 GMT");
  EXPECT_EQ(answer.header("Cache-Control"), "no-cache");
  EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
  EXPECT_EQ(answer.header("transferMode.dlna.org"), "Streaming");
  const std::string features = answer.header("contentFeatures.dlna.org");
  EXPECT_NE(features.find("DLNA.ORG_OP=01"), std::string::npos) << features;
  EXPECT_NE(features.find("DLNA.ORG_CI=0"), std::string::npos) << features;
  EXPECT_EQ(answer.header("availableSeekRange.dlna.org"), "1: bytes=0-3000");
  EXPECT_EQ(answer.header("TimeSeekRange.dlna.org"), "<none>");

  const HttpTestRequest forwarded = lastRequest(kServingDirectFile);
  EXPECT_EQ(forwarded.method, "GET");
  EXPECT_EQ(forwarded.header("Range"), "bytes=1000-");
  EXPECT_EQ(forwarded.header("X-Tarn-Device"), "Direct TV");
  EXPECT_EQ(ServingQueryValue(forwarded.query(), "X-Tarn-Token"), kServingToken);
  // The container's extra headers: a plain one is forwarded decoded, one
  // whose value would start a header line of its own is refused.
  EXPECT_EQ(forwarded.header("Referer"), "http://renderer.invalid/");
  EXPECT_EQ(forwarded.header("X-Split"), std::nullopt);
  EXPECT_EQ(forwarded.header("Injected"), std::nullopt);
  EXPECT_EQ(log.count("Not forwarding header \"X-Split\" of httpHeaders"), 1u);
  // Played directly: no session, nothing to stop.
  tasks_->advance(60 * kServingSecond);
  EXPECT_TRUE(main_.requestsFor(kServingStop).empty());
  expectNothingLeft();
}

// The 90-minute part file of the directly played video as its main server
// sends a range of it: the first 64 KiB from the range's start.
constexpr uint64_t kServingPartSize = 4'050'000'000;
constexpr size_t kServingRangeBody = 64 << 10;
constexpr double kServingSeconds = 5400;  // of the videos of the listing

HttpTestResponse ServingPartRange(const HttpTestRequest& request) {
  const uint64_t first = std::stoull(request.header("Range").value_or("bytes=0-").substr(6));
  HttpTestResponse answer = HttpTestResponse::Text(206, std::string(kServingRangeBody, 'd'), "video/mp4");
  answer.headers = {{"Content-Range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(first + kServingRangeBody - 1) + "/" +
                                          std::to_string(kServingPartSize)}};
  return answer;
}

// Playback reports after a seek: each lies within a second of where the
// bytes sent are in the whole file (the "playing" one before the first
// byte, the "stopped" one after the last).
TEST_F(ItemServingTest, TimelineAfterASeekInADirectlyPlayedPart) {
  main_.serve(kServingDirectFile, ServingPartRange);
  for (const double share : {0.0, 0.5, 0.9}) {
    const uint64_t first = static_cast<uint64_t>(static_cast<double>(kServingPartSize) * share);
    SCOPED_TRACE("from byte " + std::to_string(first));
    const size_t before = main_.requestsFor(kServingTimeline).size();
    const ServedAnswer answer = fetch(kDirectVideo, "GET", {{"Range", "bytes=" + std::to_string(first) + "-"}});
    ASSERT_EQ(answer.status, 206);
    ASSERT_EQ(answer.body.size(), kServingRangeBody);
    const std::vector<TimelineReport> reports = timelineReportsAfter(before);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().state, "stopped");
    for (const TimelineReport& report : reports) {
      const uint64_t sent = report.state == "stopped" ? kServingRangeBody : 0;
      const double truth = static_cast<double>(first + sent) / kServingPartSize * kServingSeconds * 1000;
      EXPECT_LE(std::abs(static_cast<double>(report.time) - truth), 1000.0) << report.state << " at " << report.time;
    }
  }
}

// The same for a conversion started by a byte range (translated into a
// start time) and by a time seek: the truth is the start time the main
// server was asked for, plus what the bytes sent stand for at the rate of
// the whole conversion's estimate.
TEST_F(ItemServingTest, TimelineOfAConversionStartedByAByteRangeOrATimeSeek) {
  setProfile(LoadServingProfile(environment_, "direct_tv.xml", "", TvVideoTargetWith(kEstimateLength)));
  const ServedAnswer head = fetch(kConvertedVideo, "HEAD");
  ASSERT_EQ(head.status, 200);
  const uint64_t estimate = std::stoull(head.header("Content-Length"));
  // Half a second of the conversion, sent with its length.
  const size_t bodySize = static_cast<size_t>(estimate / static_cast<uint64_t>(kServingSeconds) / 2);
  ASSERT_GT(bodySize, 0u);
  main_.serve(kServingVideoStart, HttpTestResponse::Text(200, std::string(bodySize, 'v'), "video/mp2t"));

  const std::pair<std::string, std::string> seeks[] = {{"Range", "bytes=" + std::to_string(estimate / 3) + "-"},
                                                       {"TimeSeekRange.dlna.org", "npt=4800-"}};
  for (const auto& seek : seeks) {
    SCOPED_TRACE(seek.first + ": " + seek.second);
    const size_t before = main_.requestsFor(kServingTimeline).size();
    const ServedAnswer answer = fetch(kConvertedVideo, "GET", {seek});
    ASSERT_EQ(answer.result, NPT_SUCCESS);
    ASSERT_EQ(answer.body.size(), bodySize);
    const std::string offset = ServingQueryValue(lastRequest(kServingVideoStart).query(), "offset");
    ASSERT_FALSE(offset.empty());
    const double start = std::stod(offset);
    const std::vector<TimelineReport> reports = timelineReportsAfter(before);
    ASSERT_FALSE(reports.empty());
    for (const TimelineReport& report : reports) {
      const size_t sent = report.state == "stopped" ? bodySize : 0;
      const double truth = (start + static_cast<double>(sent) / estimate * kServingSeconds) * 1000;
      EXPECT_LE(std::abs(static_cast<double>(report.time) - truth), 1000.0) << report.state << " at " << report.time;
    }
  }
}

// A part key may be an absolute URL. One on another origin than the main
// servers' is never fetched, whether played directly, as a photo or asked
// for by HEAD: 404 and the proxy's refusal line.
TEST_F(ItemServingTest, APartOnAnotherOriginIsNeverFetched) {
  HttpTestServer other;
  other.setHandler([](const HttpTestRequest&) { return HttpTestResponse::Text(200, "other", "video/mp4"); });
  std::string listing = ServingListing();
  for (const char* key : {kServingDirectFile, kServingPhotoFile}) {
    listing = ReplaceFirst(listing, "key=\"" + std::string(key) + "\"", "key=\"" + other.url(key) + "\"");
  }
  main_.serveXml(kServingListing, listing);

  struct OriginCase {
    const char* ratingKey;
    const char* method;
  };
  for (const OriginCase& c : {OriginCase{kDirectVideo, "GET"}, OriginCase{kDirectVideo, "HEAD"},
                              OriginCase{kPhoto, "GET"}, OriginCase{kPhoto, "HEAD"}}) {
    SCOPED_TRACE(std::string(c.method) + " " + c.ratingKey);
    const LogCapture log;
    const ServedAnswer answer = fetch(c.ratingKey, c.method, {{"Range", "bytes=0-"}});
    ASSERT_EQ(answer.result, NPT_SUCCESS);
    EXPECT_EQ(answer.status, 404);
    EXPECT_TRUE(answer.body.empty());
    EXPECT_EQ(log.errorCount("ProcessObjectRequest - not forwarding to a URL outside the main servers: " +
                             other.baseUrl()),
              1u)
        << log.text();
  }
  EXPECT_EQ(other.requestCount(), 0u);
}

// A conversion asked for by byte range or by time: what the main server is
// asked to start at and what the renderer is told.
struct ConversionCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> headers;
  bool ignoreByteRanges;       // the profile ignores byte ranges of conversions
  bool answerWithLength;       // the main server's answer has a Content-Length of 5000
  int status;
  const char* offset;          // the start's "offset" parameter: "" none, "*" between 1 and 5398
  const char* contentRange;    // "" none; "bytes */" followed by the estimate for a refused range
  const char* timeSeekRange;   // "" none
  bool started = true;         // a conversion is started and streamed
};

class ItemServingConversionTest : public ItemServingTest, public ::testing::WithParamInterface<ConversionCase> {};

TEST_P(ItemServingConversionTest, TranslatesRangesAndAnswersTimeSeeks) {
  const ConversionCase& c = GetParam();
  HttpTestResponse conversion = HttpTestResponse::Text(200, std::string(5000, 'v'), "video/mp2t");
  conversion.chunked = !c.answerWithLength;
  conversion.headers = {{"Connection", "keep-alive"}};
  main_.serve(kServingVideoStart, conversion);
  if (c.ignoreByteRanges) {
    setProfile(LoadServingProfile(environment_, "direct_tv.xml",
                                  "<Setting name=\"IgnoreTranscodeByteRangeRequests\" value=\"true\" />"));
  }

  auto headers = c.headers;
  headers.emplace_back("getcontentFeatures.dlna.org", "1");
  const ServedAnswer answer = fetch(kConvertedVideo, "GET", headers);
  ASSERT_EQ(answer.result, NPT_SUCCESS);
  EXPECT_EQ(answer.status, c.status);
  if (!c.started) {
    // Past the estimate and past any end a range of unknown length can
    // name: nothing to send, and nothing started on the main server.
    EXPECT_TRUE(answer.body.empty());
    const std::string range = answer.header("Content-Range");
    ASSERT_TRUE(range.starts_with(c.contentRange)) << range;
    const uint64_t length = std::stoull(range.substr(std::string(c.contentRange).size()));
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, 99999999999999u);
    EXPECT_TRUE(main_.requestsFor(kServingVideoStart).empty());
    EXPECT_EQ(registry_->sessionCount(), 0u);
    return;
  }
  EXPECT_EQ(answer.body.size(), 5000u);
  EXPECT_EQ(answer.header("Content-Range"), *c.contentRange ? c.contentRange : "<none>");
  EXPECT_EQ(answer.header("TimeSeekRange.dlna.org"), *c.timeSeekRange ? c.timeSeekRange : "<none>");
  EXPECT_EQ(answer.header("X-Seek-Range"), *c.timeSeekRange ? c.timeSeekRange : "<none>");
  EXPECT_EQ(answer.header("Connection"), "close");
  EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");  // the target offers byte and time seeking
  EXPECT_NE(answer.header("contentFeatures.dlna.org").find("DLNA.ORG_CI=1"), std::string::npos);

  const HttpTestRequest start = lastRequest(kServingVideoStart);
  EXPECT_EQ(start.header("Range"), std::nullopt);
  EXPECT_FALSE(ServingQueryValue(start.query(), "session").empty());
  const std::string offset = ServingQueryValue(start.query(), "offset");
  if (std::string(c.offset) == "*") {
    ASSERT_FALSE(offset.empty());
    EXPECT_GT(std::stoi(offset), 0);
    EXPECT_LT(std::stoi(offset), 5399);
  } else {
    EXPECT_EQ(offset, c.offset);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ItemServingConversionTest,
    ::testing::Values(
        ConversionCase{"ByteRangeWithoutLength", {{"Range", "bytes=1000000000-"}}, false, false, 206, "*",
                       "bytes 1000000000-137438953472/*", ""},
        ConversionCase{"ByteRangeWithLength", {{"Range", "bytes=1000000000-"}}, false, true, 206, "*",
                       "bytes 1000000000-1000004999/1000005000", ""},
        // Past the estimated end: the conversion's last second.
        ConversionCase{"ByteRangeBeyondTheEstimate", {{"Range", "bytes=100000000000-"}}, false, false, 206, "5399",
                       "bytes 100000000000-137438953472/*", ""},
        // Past any last position a range of unknown length could name.
        ConversionCase{"ByteRangeBeyondTheEnd", {{"Range", "bytes=99999999999999-"}}, false, false, 416, "",
                       "bytes */", "", false},
        ConversionCase{"ByteRangeIgnored", {{"Range", "bytes=1000000000-"}}, true, true, 200, "", "", ""},
        ConversionCase{"TimeSeek", {{"TimeSeekRange.dlna.org", "npt=600-"}}, false, false, 200, "600", "",
                       "npt=600.0-5400.0/5400.0"},
        ConversionCase{"TimeSeekOfZero", {{"TimeSeekRange.dlna.org", "npt=0-"}}, false, false, 200, "", "", ""}),
    [](const ::testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

// A HEAD gets what the GET would begin with, but never a body, a session
// or a conversion started on the main server.
TEST_F(ItemServingTest, HeadAnswersLikeGetWithoutBodyOrSession) {
  main_.serve(kServingDirectFile, ServingPartFile);
  // Conversions stream without a length, as main servers send them.
  HttpTestResponse video = HttpTestResponse::Text(200, std::string(5000, 'v'), "video/mp2t");
  video.chunked = true;
  HttpTestResponse music = HttpTestResponse::Text(200, std::string(5000, 'a'), "audio/mpeg");
  music.chunked = true;
  main_.serve(kServingVideoStart, video);
  main_.serve(kServingMusicStart, music);
  for (const char* ratingKey : {kDirectVideo, kConvertedVideo, kConvertedTrack}) {
    SCOPED_TRACE(ratingKey);
    const std::vector<std::pair<std::string, std::string>> headers = {{"getcontentFeatures.dlna.org", "1"},
                                                                      {"transferMode.dlna.org", "Streaming"}};
    const size_t conversionsBefore =
        main_.requestsFor(kServingVideoStart).size() + main_.requestsFor(kServingMusicStart).size();
    const size_t sessionsBefore = registry_->sessionCount();
    const ServedAnswer head = fetch(ratingKey, "HEAD", headers);
    ASSERT_EQ(head.result, NPT_SUCCESS);
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(registry_->sessionCount(), sessionsBefore);
    EXPECT_EQ(main_.requestsFor(kServingVideoStart).size() + main_.requestsFor(kServingMusicStart).size(),
              conversionsBefore);

    const ServedAnswer get = fetch(ratingKey, "GET", headers);
    ASSERT_EQ(get.result, NPT_SUCCESS);
    EXPECT_FALSE(get.body.empty());
    EXPECT_EQ(head.status, get.status);
    for (const char* name : {"Content-Type", "Content-Length", "contentFeatures.dlna.org", "transferMode.dlna.org",
                             "Accept-Ranges", "Connection"}) {
      EXPECT_EQ(head.header(name), get.header(name)) << name;
    }
  }
  const auto fileRequests = main_.requestsFor(kServingDirectFile);
  ASSERT_EQ(fileRequests.size(), 2u);
  EXPECT_EQ(fileRequests[0].method, "HEAD");
  EXPECT_EQ(fileRequests[1].method, "GET");
}

// A renderer that goes away mid-body: the session, of music as of video, is
// stopped 30 seconds later; a video's timeline ends with "stopped".
struct ClientGoneCase {
  const char* name;
  const char* ratingKey;
  const char* startPath;
  std::vector<std::string> timeline;
};

class ItemServingClientGoneTest : public ItemServingTest, public ::testing::WithParamInterface<ClientGoneCase> {};

TEST_P(ItemServingClientGoneTest, SessionStoppedAfterTheGraceAndTimelineStopped) {
  const ClientGoneCase& c = GetParam();
  constexpr size_t kBodySize = 2 << 20;
  HttpTestResponse conversion = HttpTestResponse::Text(200, std::string(kBodySize, 'c'), "application/octet-stream");
  conversion.pieceSize = 64 << 10;
  conversion.pieceInterval = 20ms;
  main_.serve(c.startPath, conversion);

  RawHttpConnection renderer(server_.GetPort());
  renderer.send("GET /object/" + std::string(c.ratingKey) +
                "/file HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Renderer/2.0\r\n\r\n");
  EXPECT_GE(renderer.readAtLeast(4096).size(), 4096u);
  const std::string session = ServingQueryValue(lastRequest(c.startPath).query(), "session");
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(registry_->openBodies(session), 1);
  renderer.close(true);

  ASSERT_TRUE(Eventually([&] { return registry_->openBodies(session) == 0; }));
  tasks_->advance(29 * kServingSecond);
  EXPECT_TRUE(main_.requestsFor(kServingStop).empty());
  tasks_->advance(1 * kServingSecond);
  const auto stops = main_.requestsFor(kServingStop);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(ServingQueryValue(stops[0].query(), "session"), session);
  EXPECT_EQ(timelineStates(), c.timeline);
  tasks_->advance(30 * kServingSecond);
  expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    VideoAndMusic, ItemServingClientGoneTest,
    ::testing::Values(ClientGoneCase{"Video", kConvertedVideo, kServingVideoStart, {"playing", "stopped"}},
                      ClientGoneCase{"Music", kConvertedTrack, kServingMusicStart, {}}),
    [](const ::testing::TestParamInfo<ClientGoneCase>& info) { return std::string(info.param.name); });

// The main server gone mid-stream ends the renderer's transfer with an error,
// with or without a length, never with a short body passed off as complete.
TEST_F(ItemServingTest, AMainServerGoneMidStreamCutsTheRenderersBody) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with a length");
    main_.serve(kServingVideoStart, HttpTestResponse{.body = std::string(100'000, 'v'),
                                                     .chunked = chunked,
                                                     .mode = HttpTestResponse::Mode::kCloseMidBody,
                                                     .partialBody = 5'000});
    const ServedAnswer answer = fetch(kConvertedVideo);
    ASSERT_EQ(answer.result, NPT_SUCCESS);
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.bodyResult, NPT_SUCCESS);
    EXPECT_LE(answer.body.size(), 5'000u);
    const std::string session = ServingQueryValue(lastRequest(kServingVideoStart).query(), "session");
    EXPECT_TRUE(Eventually([&] { return registry_->openBodies(session) == 0; }));
    tasks_->advance(60 * kServingSecond);
  }
  EXPECT_EQ(main_.requestsFor(kServingStop).size(), 2u);
  expectNothingLeft();
}

// A photo query can only shrink the photo, and doing so converts it; each
// size is decided on its own.
TEST_F(ItemServingTest, PhotoSizeQueriesConvertAndAreDecidedApart) {
  main_.serve(kServingPhotoFile, HttpTestResponse::Text(200, "jpeg bytes", "image/jpeg"));
  main_.serve(kServingPhotoTranscode, HttpTestResponse::Text(200, "scaled", "image/jpeg"));
  struct PhotoCase {
    const char* query;
    const char* fetched;  // the path the main server is asked for
    const char* width;    // of the conversion
    const char* height;
  };
  const PhotoCase cases[] = {
      {"", kServingPhotoFile, "", ""},
      {"?width=320&height=240", kServingPhotoTranscode, "320", "240"},
      {"?width=640&height=480", kServingPhotoTranscode, "640", "480"},
      {"?width=320", kServingPhotoFile, "", ""},
      {"?width=abc&height=240", kServingPhotoFile, "", ""},
      {"?width=0&height=240", kServingPhotoFile, "", ""},
  };
  for (const PhotoCase& c : cases) {
    SCOPED_TRACE(c.query);
    const size_t before = main_.requestsFor(c.fetched).size();
    const ServedAnswer answer = fetch(kPhoto, "GET", {}, c.query);
    ASSERT_EQ(answer.result, NPT_SUCCESS);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Type"), "image/jpeg");
    ASSERT_EQ(main_.requestsFor(c.fetched).size(), before + 1);
    const std::string query = lastRequest(c.fetched).query();
    EXPECT_EQ(ServingQueryValue(query, "width"), c.width);
    EXPECT_EQ(ServingQueryValue(query, "height"), c.height);
  }
}

// Decisions are kept 30 seconds per item and client: another profile decides
// for itself, and after 30 idle seconds the item is decided again.
TEST_F(ItemServingTest, DecisionsAreKeptPerClientForThirtySeconds) {
  main_.serve(kServingDirectFile, ServingPartFile);
  main_.serve(kServingVideoStart, HttpTestResponse::Text(200, std::string(5000, 'v'), "video/mp2t"));

  EXPECT_EQ(fetch(kDirectVideo).status, 200);
  EXPECT_EQ(main_.requestsFor(kServingDirectFile).size(), 1u);
  // The converting player gets a conversion, not the TV's direct play.
  setProfile(player_);
  EXPECT_EQ(fetch(kDirectVideo).status, 200);
  ASSERT_EQ(main_.requestsFor(kServingVideoStart).size(), 1u);
  EXPECT_EQ(ServingQueryValue(lastRequest(kServingVideoStart).query(), "protocol"), "hls");
  EXPECT_EQ(main_.requestsFor(kServingDirectFile).size(), 1u);

  // The TV again within 30 seconds: its decision is the one kept ...
  setProfile(tv_);
  {
    const LogCapture log;
    now_ += 30;
    EXPECT_EQ(fetch(kDirectVideo).status, 200);
    EXPECT_EQ(log.count("selected media"), 0u);
  }
  // ... until it has not been used for more than 30 seconds.
  {
    const LogCapture log;
    now_ += 31;
    EXPECT_EQ(fetch(kDirectVideo).status, 200);
    EXPECT_EQ(log.count("selected media"), 1u);
  }
  EXPECT_EQ(main_.requestsFor(kServingDirectFile).size(), 3u);
}

// An HLS conversion answers with the main server's playlist as it is: its
// bytes are no part of the stream, so a byte range is not translated, no
// estimate is announced as its length and no playback position is read from
// it. The session lives while the renderer fetches its segments and is
// stopped 30 seconds after the last one.
TEST_F(ItemServingTest, HlsConversionServesThePlaylistAndItsSegmentsKeepTheSession) {
  const std::string hlsTarget =
      "<VideoProfile context=\"streaming\" protocol=\"hls\" container=\"mpegts\" videoCodec=\"h264\" "
      "audioCodec=\"aac\"";
  setProfile(LoadServingProfile(environment_, "converting_player.xml", "",
                                {{hlsTarget + " />", hlsTarget + ">" + kEstimateLength + "</VideoProfile>"}}));
  const std::string playlist = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=4000000\nsession/s/base/index.m3u8\n";
  HttpTestResponse start = HttpTestResponse::Text(200, playlist, "application/vnd.apple.mpegurl");
  start.chunked = true;
  main_.serve(kServingVideoStart, start);

  const ServedAnswer answer = fetch(kConvertedVideo, "GET", {{"Range", "bytes=1000-"}, {"getcontentFeatures.dlna.org", "1"}});
  ASSERT_EQ(answer.result, NPT_SUCCESS);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.bodyResult, NPT_SUCCESS);
  EXPECT_EQ(answer.body, playlist);
  EXPECT_EQ(answer.header("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(answer.header("Content-Length"), "<none>");
  EXPECT_EQ(answer.header("Content-Range"), "<none>");
  EXPECT_NE(answer.header("contentFeatures.dlna.org").find("DLNA.ORG_PN=HLS"), std::string::npos);
  EXPECT_EQ(answer.header("Connection"), "close");
  const HttpTestRequest started = lastRequest(kServingVideoStart);
  EXPECT_EQ(ServingQueryValue(started.query(), "protocol"), "hls");
  EXPECT_EQ(ServingQueryValue(started.query(), "offset"), "");
  const std::string session = ServingQueryValue(started.query(), "session");
  ASSERT_FALSE(session.empty());
  ASSERT_TRUE(Eventually([&] { return registry_->openBodies(session) == 0; }));

  // The renderer plays the segments, one every 20 seconds on the sessions'
  // clock: none of them finds its session stopped.
  const std::string segment = "/session/" + session + "/base/00001.ts";
  main_.serve("/video/:/transcode/universal" + segment, HttpTestResponse::Text(200, "segment", "video/mp2t"));
  for (int i = 0; i < 4; ++i) {
    tasks_->advance(20 * kServingSecond);
    const ServedAnswer piece = fetchPath("/object/" + std::string(kConvertedVideo) + segment);
    EXPECT_EQ(piece.status, 200);
    EXPECT_EQ(piece.body, "segment");
    ASSERT_TRUE(Eventually([&] { return registry_->openBodies(session) == 0; }));
  }
  EXPECT_TRUE(main_.requestsFor(kServingStop).empty());
  tasks_->advance(29 * kServingSecond);
  EXPECT_TRUE(main_.requestsFor(kServingStop).empty());
  tasks_->advance(1 * kServingSecond);
  const auto stops = main_.requestsFor(kServingStop);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(ServingQueryValue(stops[0].query(), "session"), session);
  EXPECT_EQ(timelineStates(), std::vector<std::string>());
  tasks_->advance(30 * kServingSecond);
  expectNothingLeft();
}

// A conversion announced with its estimated length sends exactly that many
// bytes: a shorter stream that ends cleanly is followed by zero bytes up to
// it, a longer one is cut there; a broken stream still cuts the transfer.
TEST_F(ItemServingTest, AnEstimatedLengthIsMetExactly) {
  setProfile(LoadServingProfile(environment_, "direct_tv.xml", "", TvVideoTargetWith(kEstimateLength)));
  // The conversion's last second, whose estimate is a few megabytes.
  const std::vector<std::pair<std::string, std::string>> lastSecond = {{"TimeSeekRange.dlna.org", "npt=5399-"}};
  const ServedAnswer head = fetch(kConvertedVideo, "HEAD", lastSecond);
  ASSERT_EQ(head.status, 200);
  const size_t announced = std::stoul(head.header("Content-Length"));
  ASSERT_GT(announced, 3000u);

  struct EstimateCase {
    const char* name;
    size_t streamed;  // bytes the main server sends
    bool broken;      // the main server goes away after them
  };
  for (const EstimateCase& c : {EstimateCase{"shorter", announced / 3, false},
                                EstimateCase{"longer", announced + 3000, false},
                                EstimateCase{"broken", announced / 3, true}}) {
    SCOPED_TRACE(c.name);
    HttpTestResponse conversion{.body = std::string(c.streamed + (c.broken ? 1000 : 0), 'v'), .chunked = true};
    conversion.headers = {{"Content-Type", "video/mp2t"}};
    if (c.broken) {
      conversion.mode = HttpTestResponse::Mode::kCloseMidBody;
      conversion.partialBody = c.streamed;
    }
    main_.serve(kServingVideoStart, conversion);
    const ServedAnswer answer = fetch(kConvertedVideo, "GET", lastSecond);
    ASSERT_EQ(answer.result, NPT_SUCCESS);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(announced));
    if (c.broken) {
      EXPECT_NE(answer.bodyResult, NPT_SUCCESS);
      EXPECT_LE(answer.body.size(), c.streamed);
      continue;
    }
    EXPECT_EQ(answer.bodyResult, NPT_SUCCESS);
    ASSERT_EQ(answer.body.size(), announced);
    const size_t real = std::min(c.streamed, announced);
    EXPECT_EQ(answer.body.find_first_not_of('v'), real == announced ? std::string::npos : real);
    EXPECT_EQ(answer.body.find_first_not_of('\0', real), std::string::npos);
  }
}

// The seek range a renderer asks for: bytes where byte seeking is offered and
// the length is known, else the time range of the whole item where time
// seeking is offered, else none.
struct SeekRangeCase {
  const char* name;
  const char* ratingKey;
  const char* seekOffering;  // the TV's conversion target: "all", "time" or "none"
  bool answerWithLength;     // the main server's answer has a Content-Length
  std::vector<std::pair<std::string, std::string>> headers;
  const char* availableSeekRange;  // "<none>" for none
  const char* xAvailableSeekRange;
  const char* acceptRanges;
};

class ItemServingSeekRangeTest : public ItemServingTest, public ::testing::WithParamInterface<SeekRangeCase> {};

TEST_P(ItemServingSeekRangeTest, AvailableSeekRangeFollowsTheSeekModeAndTheLength) {
  const SeekRangeCase& c = GetParam();
  const std::string seek = "<Setting name=\"TranscodeSeekOffering\" value=\"all\" />";
  setProfile(LoadServingProfile(environment_, "direct_tv.xml", "",
                                {{seek, "<Setting name=\"TranscodeSeekOffering\" value=\"" +
                                            std::string(c.seekOffering) + "\" />"}}));
  main_.serve(kServingDirectFile, ServingPartFile);
  HttpTestResponse conversion = HttpTestResponse::Text(200, std::string(5000, 'v'), "video/mp2t");
  conversion.chunked = !c.answerWithLength;
  main_.serve(kServingVideoStart, conversion);

  auto headers = c.headers;
  headers.emplace_back("getAvailableSeekRange.dlna.org", "1");
  const ServedAnswer answer = fetch(c.ratingKey, "GET", headers);
  ASSERT_EQ(answer.result, NPT_SUCCESS);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("availableSeekRange.dlna.org"), c.availableSeekRange);
  EXPECT_EQ(answer.header("X-AvailableSeekRange"), c.xAvailableSeekRange);
  EXPECT_EQ(answer.header("Accept-Ranges"), c.acceptRanges);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ItemServingSeekRangeTest,
    ::testing::Values(
        SeekRangeCase{"DirectWithLength", kDirectVideo, "all", true, {}, "1: bytes=0-4000", "<none>", "bytes"},
        SeekRangeCase{"ConvertedWithLength", kConvertedVideo, "all", true, {}, "1: bytes=0-5000", "<none>", "bytes"},
        SeekRangeCase{"ConvertedWithoutLength", kConvertedVideo, "all", false, {}, "1: npt=0-5400.0",
                      "1: npt=0-5400.0", "bytes"},
        SeekRangeCase{"ConvertedByTimeOnly", kConvertedVideo, "time", true, {}, "1: npt=0-5400.0", "1: npt=0-5400.0",
                      "<none>"},
        SeekRangeCase{"ConvertedFromATime", kConvertedVideo, "time", false, {{"TimeSeekRange.dlna.org", "npt=600-"}},
                      "1: npt=0-5400.0", "1: npt=0-5400.0", "<none>"},
        SeekRangeCase{"ConvertedWithoutSeeking", kConvertedVideo, "none", true, {}, "<none>", "<none>", "<none>"}),
    [](const ::testing::TestParamInfo<SeekRangeCase>& info) { return std::string(info.param.name); });

// What cannot be served: the kit's failure with one ERROR line; a main
// server's error status is passed on as it is.
TEST_F(ItemServingTest, FailuresAndMainServerErrors) {
  struct FailureCase {
    const char* ratingKey;
    int partIndex;
    const char* error;
  };
  const FailureCase cases[] = {
      {"90", 0, "ProcessObjectRequest - part 0 has no key attribute"},
      {"91", 0, "ProcessObjectRequest - unable to make media decision"},
      {kDirectVideo, 3, "ProcessObjectRequest - invalid partIndex 3"},
      {"92", 0, "ProcessObjectRequest - part 0 has no key attribute"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.error);
    const LogCapture log;
    EXPECT_EQ(serveDirectly(c.ratingKey, c.partIndex), NPT_FAILURE);
    EXPECT_EQ(log.errorCount(c.error), 1u);
  }

  // Also without a length: the error page is not framed with the part's size.
  HttpTestResponse gone = HttpTestResponse::Text(404, "gone", "text/plain");
  gone.chunked = true;
  main_.serve(kServingDirectFile, gone);
  const ServedAnswer missing = fetch(kDirectVideo);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.bodyResult, NPT_SUCCESS);
  EXPECT_EQ(missing.body, "gone");
}

}  // namespace

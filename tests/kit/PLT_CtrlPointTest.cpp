/*
 * Runs a PLT_CtrlPoint against fake SSDP devices and a loopback HTTP server that holds their
 * descriptions. An announcement or search answer names a location; the control point fetches it,
 * builds the device and tells its listeners, and a bye-bye or an expired lease takes the device
 * away again. The tests poll recorded events, since these arrive on other threads. Further tests
 * cover the media controller built on top, an engine running device and control point together,
 * and a GUPnP device in a separate process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kit/PLT_CtrlPoint.h"
#include "kit/PLT_MediaController.h"
#include "kit/PLT_UPnP.h"
#include "kit/SsdpMessage.h"
#include "support/Eventually.h"
#include "support/FakeSsdpDevice.h"
#include "support/HttpTestServer.h"
#include "support/KitLogCapture.h"
#include "support/SampleMediaServer.h"

// Runs inside a private network namespace with only loopback, multicast
// routed to it (FakeSsdpDevice.h); descriptions are served by a loopback
// test server listening on 127.0.0.1 and 127.0.0.2.
namespace {

using namespace std::chrono_literals;

constexpr const char* kRenderer = kFakeRendererType;
constexpr const char* kServer = kFakeServerType;

// The uuid here should equal the one announced over SSDP: a description that names another device
// is refused.
std::string DescriptionOf(const std::string& uuid, const std::string& type = kRenderer,
                          const std::string& name = "Fake TV") {
  return FakeDeviceDescription({.uuid = uuid, .type = type, .friendlyName = name});
}

// What the listener heard, as "+uuid name url-base" and "-uuid".
class RecordingListener : public PLT_CtrlPointListener {
 public:
  NPT_Result OnDeviceAdded(PLT_DeviceDataReference& device) override {
    // Callbacks arrive while the test thread polls events(), so each access takes the lock, and
    // events() hands out a copy.
    std::lock_guard lock(mutex_);
    events_.push_back("+" + device->GetUUID() + " " + device->GetFields().friendlyName + " " +
                      device->GetDescriptionUrl().ToString());
    return NPT_SUCCESS;
  }
  NPT_Result OnDeviceRemoved(PLT_DeviceDataReference& device) override {
    std::lock_guard lock(mutex_);
    events_.push_back("-" + device->GetUUID());
    return NPT_SUCCESS;
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Counts additions only. A device reported again after moving counts twice, and removals
  // subtract nothing.
  std::size_t added() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [](const std::string& e) { return e[0] == '+'; }));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

class CtrlPointTest : public ::testing::Test {
 protected:
  CtrlPointTest() { server_.addListener(HttpTestListener{"127.0.0.2", 0}); }
  // Stopping here, before any member is destroyed, ends the callbacks while listener_ still
  // exists; the control point holds only a plain pointer to it.
  ~CtrlPointTest() override { ctrlPoint_->Stop(); }

  // Starts the control point; with discovery on unless told otherwise (a
  // search that no fake device answers).
  void start(PLT_CtrlPointOptions options = LoopbackCtrlPointOptions(), bool discover = true) {
    // Options and listener are in place before Start, so no event can come too early to be
    // recorded. A failed ASSERT in this helper returns from the helper only, and the calling test
    // goes on.
    ctrlPoint_->SetOptions(std::move(options));
    ctrlPoint_->AddListener(&listener_);
    ASSERT_EQ(ctrlPoint_->Start(), NPT_SUCCESS);
    if (discover) {
      ASSERT_EQ(
          ctrlPoint_->Discover(NPT_HttpUrl("239.255.255.250", 1900, "/*"), "upnp:rootdevice", 1, NPT_TimeInterval(0)),
          NPT_SUCCESS);
    }
  }
  // Serves a description at `path` on the listener of 127.0.0.`host`.
  std::string serve(const std::string& path, const std::string& body, int host = 1) {
    // Host 1 maps to listener 0 and host 2 to listener 1. Serving the same path again replaces its
    // earlier response, which lets a test mend a broken description.
    server_.route("GET", path, HttpTestResponse::Text(200, body, "text/xml"));
    return server_.url(path, static_cast<std::size_t>(host - 1));
  }
  std::string added(const std::string& uuid, const std::string& location, const std::string& name = "Fake TV") {
    return "+" + uuid + " " + name + " " + location;
  }
  // Compares the whole list, so order and repeats matter. It returns as soon as the list matches
  // and can't see a later extra event; tests that expect silence sleep and then compare again.
  bool heard(const std::vector<std::string>& events) {
    return Eventually([&] { return listener_.events() == events; }, 5s);
  }

  HttpTestServer server_;
  RecordingListener listener_;
  PLT_CtrlPointReference ctrlPoint_ = std::make_shared<PLT_CtrlPoint>("upnp:rootdevice");
};

TEST_F(CtrlPointTest, SearchesAndReadsTheDescriptionOfAnAnswer) {
  // The group socket is opened before the search goes out, or the first datagram could be missed.
  const FakeSsdpSocket group = FakeSsdpSocket::GroupListener();
  const FakeSsdpSocket device = FakeSsdpSocket::Device("127.0.0.1");
  const std::string location = serve("/tv.xml", DescriptionOf("tv-1"));
  start(LoopbackCtrlPointOptions(), false);
  ASSERT_EQ(ctrlPoint_->Discover(NPT_HttpUrl("239.255.255.250", 1900, "/*"), "upnp:rootdevice", 1,
                                 NPT_TimeInterval::FromSeconds(1)),
            NPT_SUCCESS);

  std::optional<FakeSsdpSocket::HeardSearch> search = group.nextSearch();
  ASSERT_TRUE(search);
  EXPECT_EQ(search->message.header("HOST"), "239.255.255.250:1900");
  EXPECT_EQ(search->message.header("MAN"), "\"ssdp:discover\"");
  EXPECT_EQ(search->message.header("MX"), "1");
  EXPECT_EQ(search->message.header("ST"), "upnp:rootdevice");
  // Repeated at the interval.
  const auto first = std::chrono::steady_clock::now();
  // The interval is one second. The check allows 200 ms less, because the clock starts only once
  // the first search has been read.
  ASSERT_TRUE(group.nextSearch());
  EXPECT_GE(std::chrono::steady_clock::now() - first, 800ms);

  device.sendTo(WriteSsdpMessage("HTTP/1.1 200 OK", {{"CACHE-CONTROL", "max-age=60"},
                                                     {"EXT", ""},
                                                     {"LOCATION", location},
                                                     {"ST", "upnp:rootdevice"},
                                                     {"USN", "uuid:tv-1::upnp:rootdevice"}}),
                search->from);
  ASSERT_TRUE(heard({added("tv-1", location)}));
  const std::vector<PLT_DeviceDataReference> devices = ctrlPoint_->GetDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->GetType(), kRenderer);
  EXPECT_EQ(devices[0]->GetFields().manufacturer, "Fake Maker");
  EXPECT_EQ(devices[0]->GetURLBase().ToString(), server_.baseUrl() + "/");
}

TEST_F(CtrlPointTest, SearchesByBroadcastToo) {
  const FakeSsdpSocket group = FakeSsdpSocket::GroupListener();
  start(LoopbackCtrlPointOptions(), false);
  ASSERT_EQ(ctrlPoint_->Discover(NPT_HttpUrl("255.255.255.255", 1900, "/*"), "upnp:rootdevice", 1, NPT_TimeInterval(0)),
            NPT_SUCCESS);
  const std::optional<FakeSsdpSocket::HeardSearch> search = group.nextSearch();
  ASSERT_TRUE(search);
  EXPECT_EQ(search->message.header("ST"), "upnp:rootdevice");
}

TEST_F(CtrlPointTest, AliveAddsOnceRenewsAndByeByeRemoves) {
  const FakeSsdpSocket device = FakeSsdpSocket::Device("127.0.0.1");
  const std::string location = serve("/tv.xml", DescriptionOf("tv-1"));
  start();
  device.alive("tv-1", location);
  ASSERT_TRUE(heard({added("tv-1", location)}));
  // Renewals and the device's other targets fetch nothing more.
  device.alive("tv-1", location);
  device.alive("tv-1", location, 60, "uuid:tv-1");
  device.alive("tv-1", location, 60, kRenderer);
  // Waiting for this removal gives the announcements sent before it time to arrive, so the single
  // request counted below covers the renewals too.
  device.byebye("tv-1");
  ASSERT_TRUE(heard({added("tv-1", location), "-tv-1"}));
  EXPECT_EQ(server_.requestCount(), 1u);
  EXPECT_TRUE(ctrlPoint_->GetDevices().empty());
}

TEST_F(CtrlPointTest, ALeaseThatRunsOutRemovesTheDeviceAndARenewalKeepsIt) {
  const FakeSsdpSocket device = FakeSsdpSocket::Device("127.0.0.1");
  const std::string kept = serve("/kept.xml", DescriptionOf("kept", kRenderer, "Kept"));
  const std::string lapsed = serve("/lapsed.xml", DescriptionOf("lapsed", kRenderer, "Lapsed"));
  start();
  device.alive("kept", kept, 2);
  ASSERT_TRUE(heard({added("kept", kept, "Kept")}));
  // Announced only after "kept" has been heard, which fixes the order of the two additions that
  // heard() compares.
  device.alive("lapsed", lapsed, 1);
  ASSERT_TRUE(heard({added("kept", kept, "Kept"), added("lapsed", lapsed, "Lapsed")}));
  // "kept" is renewed every half second; "lapsed" is not.
  for (int i = 0; i < 6; ++i) {
    device.alive("kept", kept, 2);
    std::this_thread::sleep_for(500ms);
  }
  // The loop lasts three seconds, longer than the two-second lease, so "kept" is still there only
  // because it was renewed. Its last renewal came about half a second ago, and it expires some 1.5
  // seconds from now, within the wait below.
  EXPECT_EQ(listener_.events(),
            (std::vector<std::string>{added("kept", kept, "Kept"), added("lapsed", lapsed, "Lapsed"), "-lapsed"}));
  ASSERT_TRUE(heard({added("kept", kept, "Kept"), added("lapsed", lapsed, "Lapsed"), "-lapsed", "-kept"}));
}

TEST_F(CtrlPointTest, AMovedLocationIsFetchedAndReportedAgain) {
  const FakeSsdpSocket device = FakeSsdpSocket::Device("127.0.0.1");
  const std::string before = serve("/before.xml", DescriptionOf("tv-1", kRenderer, "Before"));
  const std::string after = serve("/after.xml", DescriptionOf("tv-1", kRenderer, "After"));
  start();
  device.alive("tv-1", before);
  ASSERT_TRUE(heard({added("tv-1", before, "Before")}));
  device.alive("tv-1", after);
  // A new location for a known uuid is reported as a second addition with no removal between, and
  // the new device replaces the old one in the list.
  ASSERT_TRUE(heard({added("tv-1", before, "Before"), added("tv-1", after, "After")}));
  ASSERT_EQ(ctrlPoint_->GetDevices().size(), 1u);
  EXPECT_EQ(ctrlPoint_->GetDevices()[0]->GetFields().friendlyName, "After");
}

// A LOCATION is fetched only over http and from the announcing address; the
// device on 127.0.0.2 that announces from there is found.
TEST_F(CtrlPointTest, FetchesOnlyHttpLocationsOnTheAnnouncingAddress) {
  const KitLogCapture log;
  const FakeSsdpSocket one = FakeSsdpSocket::Device("127.0.0.1");
  const FakeSsdpSocket two = FakeSsdpSocket::Device("127.0.0.2");
  const std::string onTwo = serve("/two.xml", DescriptionOf("two"), 2);
  const std::string onOne = serve("/one.xml", DescriptionOf("one"));
  start();
  struct Case {
    const char* uuid;
    // A reference, since each case only borrows one of the two sockets above; which socket sends
    // decides the address the location is checked against.
    const FakeSsdpSocket& sender;
    std::string location;
  };
  // Each entry breaks one rule. "host-name" is refused although localhost leads to the same
  // server, and "from-two" has a location that would do if it came from 127.0.0.1.
  const Case refused[] = {
      {"other-host", one, onTwo},
      {"host-name", one, "http://localhost:" + std::to_string(server_.port()) + "/one.xml"},
      {"https", one, "https://127.0.0.1:" + std::to_string(server_.port()) + "/one.xml"},
      {"ftp", one, "ftp://127.0.0.1/one.xml"},
      {"user-info", one, "http://x@127.0.0.1:" + std::to_string(server_.port()) + "/one.xml"},
      {"not-a-url", one, "/one.xml"},
      {"from-two", two, onOne},
  };
  // Two rounds, so that the count of one log line per device shows the second refusal stays
  // silent.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : refused) c.sender.alive(c.uuid, c.location);
  }
  two.alive("two", onTwo);
  ASSERT_TRUE(heard({added("two", onTwo)}));
  // Leaves time for a wrongly started fetch to reach the server before the requests are counted.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(listener_.events(), std::vector<std::string>{added("two", onTwo)});
  ASSERT_EQ(server_.requestCount(), 1u);
  EXPECT_EQ(server_.requests()[0].listener, 1u);
  // One line per refused device, however often it announces itself.
  for (const Case& c : refused) {
    // The space after the uuid ends the match there, so a longer uuid beginning with the same
    // letters wouldn't be counted.
    EXPECT_EQ(log.count(std::string("not fetching the description of device ") + c.uuid + " "), 1u) << c.uuid;
  }
}

// A description that cannot be used reports nothing; the next announcement
// tries again.
TEST_F(CtrlPointTest, RefusesUnusableDescriptionsAndTriesAgainLater) {
  const KitLogCapture log;
  const FakeSsdpSocket device = FakeSsdpSocket::Device("127.0.0.1");
  PLT_CtrlPointOptions options = LoopbackCtrlPointOptions();
  options.maxDescriptionBytes = 4096;
  // More than the seven cases below, so each one is fetched on its single announcement and the
  // slow one holds up none of the others.
  options.maxFetches = 16;
  start(options);
  struct Case {
    const char* uuid;
    HttpTestResponse response;
  };
  // An XML comment keeps the description well formed, so that size alone is the reason for
  // refusal: 8000 bytes against a limit of 4096.
  const std::string padding = "<!--" + std::string(8000, 'x') + "-->";
  HttpTestResponse slow = HttpTestResponse::Text(200, DescriptionOf("slow"), "text/xml");
  // The server would answer 200 after five seconds. The control point gives up sooner and logs the
  // timeout as status 408, a status the server never sent.
  slow.delay = 5s;
  HttpTestResponse chunkedHuge = HttpTestResponse::Text(200, DescriptionOf("chunked-huge") + padding, "text/xml");
  // A chunked response gives no length in advance, so the limit has to hold while the body is
  // being read.
  chunkedHuge.chunked = true;
  const Case cases[] = {
      {"huge", HttpTestResponse::Text(200, DescriptionOf("huge") + padding, "text/xml")},
      {"chunked-huge", chunkedHuge},
      {"malformed", HttpTestResponse::Text(200, "<root><device><UDN>uuid:malformed", "text/xml")},
      {"not-found", HttpTestResponse::Text(404, "no")},
      {"other-uuid", HttpTestResponse::Text(200, DescriptionOf("someone-else"), "text/xml")},
      {"redirect", HttpTestResponse::Redirect(server_.url("/good.xml"))},
      {"slow", slow},
  };
  for (const Case& c : cases) {
    server_.route("GET", std::string("/") + c.uuid + ".xml", c.response);
    device.alive(c.uuid, server_.url(std::string("/") + c.uuid + ".xml"));
  }
  ASSERT_TRUE(server_.waitForRequests(std::size(cases), 5s));
  std::this_thread::sleep_for(3500ms);  // the slow one times out
  EXPECT_TRUE(listener_.events().empty());
  EXPECT_TRUE(ctrlPoint_->GetDevices().empty());
  const std::string text = log.text();
  for (const char* reason : {"device huge at", "device chunked-huge at", "device malformed at", "device not-found at",
                             "device other-uuid at", "device redirect at", "device slow at"}) {
    EXPECT_NE(text.find(std::string("cannot read the description of ") + reason), std::string::npos) << reason;
  }
  EXPECT_NE(text.find("huge.xml: over 4096 bytes"), std::string::npos);
  EXPECT_NE(text.find("not-found.xml: status 404"), std::string::npos);
  EXPECT_NE(text.find("redirect.xml: status 302"), std::string::npos);
  EXPECT_NE(text.find("slow.xml: status 408"), std::string::npos);
  EXPECT_NE(text.find("names another device, someone-else"), std::string::npos);

  // Mended, it is found on its next announcement.
  const std::string location = serve("/malformed.xml", DescriptionOf("malformed"));
  device.alive("malformed", location);
  ASSERT_TRUE(heard({added("malformed", location)}));
}

TEST_F(CtrlPointTest, WithoutDiscoveryItOnlyListens) {
  const FakeSsdpSocket device = FakeSsdpSocket::Device("127.0.0.1");
  const std::string location = serve("/tv.xml", DescriptionOf("tv-1"));
  start(LoopbackCtrlPointOptions(), false);
  device.alive("tv-1", location);
  // Without a call to Discover an announcement starts no fetch, which is why start() sends a
  // search by default. Nothing will happen that could be polled for, so the test waits a fixed
  // time.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_.requestCount(), 0u);
  EXPECT_TRUE(listener_.events().empty());
}

TEST_F(CtrlPointTest, ManyDevicesAreBoundedInNumberAndInFetches) {
  const FakeSsdpSocket device = FakeSsdpSocket::Device("127.0.0.1");
  PLT_CtrlPointOptions options = LoopbackCtrlPointOptions();
  options.maxDevices = 5;
  options.maxFetches = 2;
  start(options);
  std::vector<std::string> locations;
  for (int i = 0; i < 40; ++i) {
    const std::string uuid = "dev-" + std::to_string(i);
    HttpTestResponse response = HttpTestResponse::Text(200, DescriptionOf(uuid), "text/xml");
    // The delay makes fetches overlap. With instant answers the server might never see two at
    // once, and the limit of two would go untested.
    response.delay = 50ms;
    server_.route("GET", "/" + uuid + ".xml", response);
    locations.push_back(server_.url("/" + uuid + ".xml"));
  }
  // Every device announces itself a few times, as devices do.
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 40; ++i) device.alive("dev-" + std::to_string(i), locations[static_cast<std::size_t>(i)]);
    std::this_thread::sleep_for(100ms);
  }
  // Waits for the fifth device, then pauses, so that a sixth would have time to show up before the
  // exact counts are compared.
  ASSERT_TRUE(Eventually([&] { return listener_.added() == 5; }, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(listener_.added(), 5u);
  EXPECT_EQ(ctrlPoint_->GetDevices().size(), 5u);
  int mostInFlight = 0;
  for (const HttpTestRequest& request : server_.requests()) mostInFlight = std::max(mostInFlight, request.inFlight);
  EXPECT_LE(mostInFlight, 2);
  // The device limit has to restrain fetching as well as storing: 40 devices announce themselves,
  // yet at most ten requests are allowed for five places.
  EXPECT_LE(server_.requestCount(), 10u);
}

// The media controller keeps the renderers its delegate accepts; a subclass
// sees every device.
class RecordingDelegate : public PLT_MediaControllerDelegate {
 public:
  bool OnMRAdded(PLT_DeviceDataReference& device) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("added " + device->GetUUID());
    // Returning false tells the controller not to keep the renderer. It then gets no OnMRRemoved
    // call for that device either.
    return device->GetUUID() != "refused-tv";
  }
  void OnMRRemoved(PLT_DeviceDataReference& device) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("removed " + device->GetUUID());
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class CountingController : public PLT_MediaController {
 public:
  using PLT_MediaController::PLT_MediaController;
  // Must run in this destructor. By the time the base destructor starts, seen is gone and
  // OnDeviceAdded no longer reaches this override, so a late callback would touch a half-destroyed
  // object.
  ~CountingController() override { StopListening(); }
  NPT_Result OnDeviceAdded(PLT_DeviceDataReference& device) override {
    // Counted before the base class acts, so a count of three doesn't mean the delegate has been
    // asked yet; the test waits for that separately.
    ++seen;
    return PLT_MediaController::OnDeviceAdded(device);
  }
  std::atomic<int> seen{0};
};

TEST_F(CtrlPointTest, MediaControllerKeepsAcceptedRenderers) {
  const FakeSsdpSocket device = FakeSsdpSocket::Device("127.0.0.1");
  // Declared before the controller, so it is destroyed after it and its pointer stays valid as
  // long as the controller lives.
  RecordingDelegate delegate;
  CountingController controller(ctrlPoint_, &delegate);
  const std::string tv = serve("/tv.xml", DescriptionOf("tv"));
  const std::string refused = serve("/refused.xml", DescriptionOf("refused-tv"));
  const std::string nas = serve("/nas.xml", DescriptionOf("nas", kServer, "NAS"));
  start();
  device.alive("nas", nas);
  device.alive("refused-tv", refused);
  device.alive("tv", tv);
  ASSERT_TRUE(Eventually([&] { return controller.seen == 3; }, 5s));
  // Three devices were seen but only two calls are expected, since the media server isn't a
  // renderer and never reaches the delegate.
  ASSERT_TRUE(Eventually([&] { return delegate.calls().size() == 2; }, 5s));
  // The delegate answers before the controller keeps the renderer.
  ASSERT_TRUE(Eventually([&] { return controller.GetMediaRenderers().size() == 1; }, 5s));
  EXPECT_EQ(controller.GetMediaRenderers()[0]->GetUUID(), "tv");

  device.byebye("nas");
  device.byebye("refused-tv");
  // The accepted renderer leaves last. A wrong removal call for either of the others would come
  // first and take the third place in the list compared below.
  device.byebye("tv");
  ASSERT_TRUE(Eventually([&] { return delegate.calls().size() == 3; }, 5s));
  std::vector<std::string> calls = delegate.calls();
  // The two additions depend on which description arrives first, so only they are sorted; the
  // removal must already be third.
  std::sort(calls.begin(), calls.begin() + 2);
  EXPECT_EQ(calls, (std::vector<std::string>{"added refused-tv", "added tv", "removed tv"}));
  // Checked without waiting, which relies on the controller dropping a renderer before it calls
  // OnMRRemoved, the reverse of the order when adding.
  EXPECT_TRUE(controller.GetMediaRenderers().empty());
}

// The engine starts its control point beside its device on the shared SSDP
// port, and the control point finds that device.
TEST(CtrlPointEngineTest, TheEnginesControlPointFindsItsOwnDevice) {
  auto device = std::make_shared<SampleMediaServer>(32469);
  auto ctrlPoint = std::make_shared<PLT_CtrlPoint>("upnp:rootdevice");
  ctrlPoint->SetOptions(LoopbackCtrlPointOptions());
  RecordingListener listener;
  ctrlPoint->AddListener(&listener);
  PLT_UPnP upnp;
  ASSERT_EQ(upnp.AddDevice(device), NPT_SUCCESS);
  ASSERT_EQ(upnp.AddCtrlPoint(ctrlPoint), NPT_SUCCESS);
  ASSERT_EQ(upnp.Start(), NPT_SUCCESS);
  // Called only after the engine has started both parts, so the device is already there to answer
  // the search.
  ASSERT_EQ(ctrlPoint->Discover(), NPT_SUCCESS);
  ASSERT_TRUE(Eventually([&] { return listener.added() == 1; }, 10s));
  EXPECT_EQ(listener.events()[0],
            "+" + std::string(SampleMediaServer::kUdn) + " Sample Media http://127.0.0.1:32469/description.xml");
  EXPECT_EQ(upnp.Stop(), NPT_SUCCESS);
}

// GUPnP's root device (Python) is found, described and, when it says
// bye-bye, removed.
TEST(CtrlPointInteropTest, FindsAGupnpRootDevice) {
  if (std::system("/usr/bin/python3 -c \"import gi; gi.require_version('GUPnP', '1.6')\" >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "GUPnP for Python is not installed (scripts/setup.sh installs it)";
  }
  // The command below repeats this value as a literal, because adjacent string literals can be
  // joined but a constant can't. Change both together.
  constexpr const char* kUdn = "6e1d1c5e-0b7a-4a53-9f07-2c8f6d1a0e11";
  // Error output is merged into the pipe, so a script that fails to start shows its message in the
  // comparison with "ready". Reading that line also holds the test back until the device is up.
  FILE* script = popen(
      "/usr/bin/python3 " TMS_INTEROP_DIR "/upnp_root_device.py 6e1d1c5e-0b7a-4a53-9f07-2c8f6d1a0e11 5 2>&1", "r");
  ASSERT_NE(script, nullptr);
  char line[4096] = {};
  ASSERT_NE(fgets(line, sizeof line, script), nullptr);
  EXPECT_STREQ(line, "ready\n");

  auto ctrlPoint = std::make_shared<PLT_CtrlPoint>("upnp:rootdevice");
  ctrlPoint->SetOptions(LoopbackCtrlPointOptions());
  RecordingListener listener;
  ctrlPoint->AddListener(&listener);
  ASSERT_EQ(ctrlPoint->Start(), NPT_SUCCESS);
  // Searched every second: an answer lost on a busy machine is asked for again.
  ASSERT_EQ(ctrlPoint->Discover(NPT_HttpUrl("239.255.255.250", 1900, "/*"), "upnp:rootdevice", 1,
                                NPT_TimeInterval::FromSeconds(1)),
            NPT_SUCCESS);
  ASSERT_TRUE(Eventually([&] { return listener.added() == 1; }, 10s));
  const std::vector<PLT_DeviceDataReference> devices = ctrlPoint->GetDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->GetUUID(), kUdn);
  EXPECT_EQ(devices[0]->GetType(), kRenderer);
  EXPECT_EQ(devices[0]->GetFields().friendlyName, "Interop Renderer");
  EXPECT_EQ(devices[0]->GetFields().manufacturer, "Interop Maker");
  EXPECT_EQ(devices[0]->GetFields().serialNumber, "SN-7");
  ASSERT_EQ(devices[0]->GetServices().size(), 1u);
  EXPECT_EQ(devices[0]->GetServices()[0]->GetServiceName(), "ConnectionManager");
  EXPECT_EQ(devices[0]->GetURLBase().GetHost(), "127.0.0.1");

  // The script says bye-bye and ends.
  std::string rest;
  while (fgets(line, sizeof line, script) != nullptr) rest += line;
  pclose(script);
  EXPECT_EQ(rest, "done\n");
  // (A search answered just before the bye-bye may find it once more.)
  const std::string removed = "-" + std::string(kUdn);
  // Looks for the removal anywhere in the list instead of comparing the whole list, since one more
  // addition may follow it.
  EXPECT_TRUE(Eventually(
      [&] {
        const std::vector<std::string> events = listener.events();
        return std::find(events.begin(), events.end(), removed) != events.end();
      },
      5s));
  // The listener was declared after the control point and is destroyed before it, so the callbacks
  // have to end here.
  ctrlPoint->Stop();
}

}  // namespace

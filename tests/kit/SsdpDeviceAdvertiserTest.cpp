/*
 * Runs SsdpDeviceAdvertiser against real UDP sockets and checks what it sends on start, on stop
 * and in answer to searches. Advertisement() supplies the device that the tests offer, Search()
 * builds the queries, and UdpProbe objects listen or ask from the other side. Timing matters
 * throughout: probes must listen before the event they observe, and a missing answer is proved
 * only by waiting long enough. The last test lets the GSSDP library judge the same behaviour from
 * a separate process.
 */
#include "kit/SsdpDeviceAdvertiser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/SsdpMessage.h"
#include "support/UdpProbe.h"

// Runs inside a private network namespace with only loopback, multicast
// routed to it: the fixed SSDP port and the group traffic stay in the test.
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kUdn = "01234567-89ab-cdef-0123-456789abcdef";
constexpr uint16_t kAdvertisedHttpPort = 32469;

// Describes a root device with two services, which makes five targets: the root device, its uuid,
// its device type and one for each service. The counts of five in the tests below follow from
// this, and the lease of 1800 s reappears as "max-age=1800".
SsdpAdvertisement Advertisement() {
  SsdpAdvertisement advertisement;
  advertisement.targets = RootDeviceTargets(kUdn, "urn:schemas-upnp-org:device:MediaServer:1",
                                            {"urn:schemas-upnp-org:service:ContentDirectory:1",
                                             "urn:schemas-upnp-org:service:ConnectionManager:1"});
  advertisement.httpPort = kAdvertisedHttpPort;
  advertisement.descriptionPath = "/DeviceDescription.xml";
  advertisement.leaseSeconds = 1800;
  advertisement.serverText = SsdpServerText("Test Server", "1.0");
  return advertisement;
}

// Builds the stop condition for a probe's receive: true once at least `wanted` messages carry the
// given NTS. The lambda copies nts because it outlives this call, and a reference to the default
// argument would dangle.
std::function<bool(const std::vector<SsdpMessage>&)> Count(std::size_t wanted,
                                                          const std::string& nts = "ssdp:alive") {
  return [wanted, nts](const std::vector<SsdpMessage>& messages) {
    std::size_t count = 0;
    for (const SsdpMessage& message : messages) count += message.header("NTS") == nts ? 1 : 0;
    return count >= wanted;
  };
}

// The defaults make a valid search. MAN includes its double quotes as part of the value, and a
// test can spoil one header at a time.
std::string Search(const std::string& target, const std::string& mx = "1",
                   const std::string& man = "\"ssdp:discover\"") {
  return WriteSsdpMessage("M-SEARCH * HTTP/1.1",
                          {{"HOST", "239.255.255.250:1900"}, {"MAN", man}, {"MX", mx}, {"ST", target}});
}

TEST(SsdpDeviceAdvertiserTest, AnnouncesEveryTargetWhenStartedAndSaysByeWhenStopped) {
  // The listener must join before Start, since a datagram sent earlier would be lost to it.
  const UdpProbe listener = UdpProbe::GroupListener();
  SsdpDeviceAdvertiser advertiser(Advertisement());
  ASSERT_EQ(advertiser.Start(), SsdpDeviceAdvertiser::StartResult::Started);

  const std::vector<SsdpMessage> alive = listener.receive(Count(5));
  // The condition only asks for five alive messages, so an exact size also shows that nothing
  // else, such as a bye-bye, came before them.
  ASSERT_EQ(alive.size(), 5u);
  std::set<std::string> types;
  for (const SsdpMessage& message : alive) {
    EXPECT_EQ(message.kind, SsdpMessage::Kind::Notify);
    EXPECT_EQ(message.header("HOST"), "239.255.255.250:1900");
    EXPECT_EQ(message.header("CACHE-CONTROL"), "max-age=1800");
    EXPECT_EQ(message.header("LOCATION"), "http://127.0.0.1:32469/DeviceDescription.xml");
    // rfind with position 0 matches only at the start, so a result of 0 means that the text begins
    // with "Linux/".
    EXPECT_EQ(message.header("SERVER")->rfind("Linux/", 0), 0u);
    EXPECT_NE(message.header("SERVER")->find(" UPnP/1.0 Test Server/1.0"), std::string::npos);
    types.insert(message.header("NT").value_or(""));
  }
  // The set drops duplicates, so a size of five proves that each message named a different target.
  EXPECT_EQ(types.size(), 5u);
  EXPECT_EQ(types.count("upnp:rootdevice"), 1u);

  advertiser.Stop();
  const std::vector<SsdpMessage> bye = listener.receive(Count(5, "ssdp:byebye"));
  ASSERT_EQ(bye.size(), 5u);
  for (const SsdpMessage& message : bye) {
    EXPECT_EQ(message.header("LOCATION"), std::nullopt);
    EXPECT_EQ(message.header("USN")->rfind(std::string("uuid:") + kUdn, 0), 0u);
  }
}

TEST(SsdpDeviceAdvertiserTest, AnswersSearchesItMatchesAndIgnoresTheRest) {
  SsdpDeviceAdvertiser advertiser(Advertisement());
  ASSERT_EQ(advertiser.Start(), SsdpDeviceAdvertiser::StartResult::Started);

  struct Case {
    std::string search;
    std::size_t answers;
  };
  const Case cases[] = {
      {Search("ssdp:all"), 5},
      {Search("upnp:rootdevice"), 1},
      {Search("urn:schemas-upnp-org:service:ContentDirectory:1"), 1},
      {Search("urn:schemas-upnp-org:device:MediaRenderer:1"), 0},
      {Search("upnp:rootdevice", "0"), 0},                   // MX below 1
      {Search("upnp:rootdevice", "soon"), 0},                // MX not a number
      {Search("upnp:rootdevice", "1", "ssdp:discover"), 0},  // MAN not quoted
      {"M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n\r\n", 0},  // no ST
      {"garbage", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    // A new probe for each case keeps a late answer to one search from being counted for the next.
    const UdpProbe searcher = UdpProbe::Searcher();
    searcher.sendToGroup(c.search);
    // Answers come within MX (1 s); wait a little longer for ones that must not come.
    const auto answers = searcher.receive(
        [&](const std::vector<SsdpMessage>& got) { return c.answers > 0 && got.size() >= c.answers; },
        c.answers > 0 ? 5s : 1500ms);
    // Where no answer is expected the stop condition stays false, so the probe listens for the
    // full 1500 ms before the zero is believed.
    ASSERT_EQ(answers.size(), c.answers);
    for (const SsdpMessage& answer : answers) {
      EXPECT_EQ(answer.kind, SsdpMessage::Kind::Response);
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.header("LOCATION"), "http://127.0.0.1:32469/DeviceDescription.xml");
      // EXT must be present with an empty value; a missing header would give nullopt and fail.
      EXPECT_EQ(answer.header("EXT"), "");
      EXPECT_TRUE(answer.header("DATE"));
      EXPECT_EQ(answer.header("CACHE-CONTROL"), "max-age=1800");
    }
  }
}

// The search forms UPnP discovery allows: one sent to the group waits a
// random part of its MX, a larger MX counting as 5 s, and an MX that is not a
// positive number makes it ignored; one sent to the device's own address
// carries no MX and is answered at once.
TEST(SsdpDeviceAdvertiserTest, TheSearchDelayFollowsMxAndTheUnicastFormIsAnsweredAtOnce) {
  SsdpDeviceAdvertiser advertiser(Advertisement());
  ASSERT_EQ(advertiser.Start(), SsdpDeviceAdvertiser::StartResult::Started);

  const std::string unicastForm = WriteSsdpMessage(
      "M-SEARCH * HTTP/1.1", {{"HOST", "127.0.0.1:1900"}, {"MAN", "\"ssdp:discover\""}, {"ST", "upnp:rootdevice"}});
  // The same search without MX but addressed to the group, where the missing header makes it
  // invalid.
  const std::string noMx = WriteSsdpMessage(
      "M-SEARCH * HTTP/1.1",
      {{"HOST", "239.255.255.250:1900"}, {"MAN", "\"ssdp:discover\""}, {"ST", "upnp:rootdevice"}});
  struct Case {
    const char* name;
    std::string search;
    bool unicast;
    std::optional<std::chrono::milliseconds> answeredWithin;  // nullopt: never
  };
  // The searches go out together; each listens on a port of its own.
  const std::vector<Case> cases = {
      {"MX 1", Search("upnp:rootdevice", "1"), false, 1500ms},
      {"MX 5", Search("upnp:rootdevice", "5"), false, 5500ms},
      {"MX 99999 counts as 5", Search("upnp:rootdevice", "99999"), false, 5500ms},
      {"MX with 30 digits counts as 5", Search("upnp:rootdevice", std::string(30, '9')), false, 5500ms},
      {"MX 0", Search("upnp:rootdevice", "0"), false, std::nullopt},
      {"MX 000", Search("upnp:rootdevice", "000"), false, std::nullopt},
      {"MX -1", Search("upnp:rootdevice", "-1"), false, std::nullopt},
      {"MX not a number", Search("upnp:rootdevice", "2s"), false, std::nullopt},
      {"no MX to the group", noMx, false, std::nullopt},
      {"unicast form", unicastForm, true, 500ms},
      {"unicast with an MX of 5", Search("upnp:rootdevice", "5"), true, 500ms},
  };
  std::vector<UdpProbe> searchers;
  // Taken before the first send, so that the time spent sending counts against the limits too.
  const Clock::time_point sent = Clock::now();
  for (const Case& c : cases) {
    searchers.push_back(UdpProbe::Searcher());
    if (c.unicast) {
      searchers.back().sendTo("127.0.0.1", c.search);
    } else {
      searchers.back().sendToGroup(c.search);
    }
  }
  // The unicast ones first, so that their time is measured before the waits.
  std::vector<std::size_t> order(cases.size());
  // Indexes are sorted instead of the cases, because cases and searchers must keep matching
  // positions.
  for (std::size_t i = 0; i < cases.size(); ++i) order[i] = i;
  // Moves the two unicast cases, 9 and 10, to the front and keeps the others in order: 9, 10, 0, 1
  // and so on up to 8.
  std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return cases[i].unicast; });
  for (const std::size_t i : order) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Each wait lasts only until the case's own deadline counted from the common send time, so the
    // waits overlap instead of adding up. Searches that must stay unanswered are watched until 6
    // s, past the 5 s cap on MX, so a wrongly delayed answer would still show. The cast gives
    // std::max two operands of one type, and the maximum keeps a passed deadline from becoming a
    // negative wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        sent + c.answeredWithin.value_or(6s) - Clock::now());
    const std::vector<SsdpMessage> answers =
        searchers[i].receive([](const std::vector<SsdpMessage>& got) { return !got.empty(); }, std::max(left, 0ms));
    EXPECT_EQ(answers.size(), c.answeredWithin ? 1u : 0u);
    if (!answers.empty()) {
      EXPECT_EQ(answers[0].header("ST"), "upnp:rootdevice");
    }
  }
}

TEST(SsdpDeviceAdvertiserTest, AFloodFromOneSenderIsCut) {
  SsdpAdvertiserOptions options;
  options.searchesPerSecond = 3;
  SsdpDeviceAdvertiser advertiser(Advertisement(), options);
  ASSERT_EQ(advertiser.Start(), SsdpDeviceAdvertiser::StartResult::Started);

  const UdpProbe searcher = UdpProbe::Searcher();
  // All twenty come from one socket and thus one sender, far above the three a second allowed.
  for (int i = 0; i < 20; ++i) searcher.sendToGroup(Search("upnp:rootdevice"));
  // The condition is never true, so the probe collects for the whole 2500 ms. That covers the
  // delay of up to 1 s that MX 1 permits.
  const auto answers = searcher.receive([](const auto&) { return false; }, 2500ms);
  // The limit must thin the flood out, not silence the sender altogether.
  EXPECT_GE(answers.size(), 1u);
  EXPECT_LE(answers.size(), 6u);  // three a second, over at most two windows
}

TEST(SsdpDeviceAdvertiserTest, APortHeldByAnotherProgramIsReportedAsInUse) {
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(1900);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);  // without SO_REUSEADDR

  SsdpDeviceAdvertiser advertiser(Advertisement());
  EXPECT_EQ(advertiser.Start(), SsdpDeviceAdvertiser::StartResult::AddressInUse);
  close(holder);
  // A failed Start must leave the object reusable: once the port is free, the same advertiser
  // starts.
  EXPECT_EQ(advertiser.Start(), SsdpDeviceAdvertiser::StartResult::Started);
}

// The GSSDP browser script's lines, read while it runs for `seconds`.
class GssdpBrowser {
 public:
  // TMS_INTEROP_DIR must be a string literal, as it is joined with its neighbours at compile time.
  // The script's error output is discarded so that line() sees only its results.
  GssdpBrowser(const std::string& target, int seconds)
      : pipe_(popen(("/usr/bin/python3 " TMS_INTEROP_DIR "/ssdp_browse.py " + target + " " + std::to_string(seconds) +
                     " 2>/dev/null")
                        .c_str(),
                    "r")) {}
  // pclose waits for the script to exit, so destruction can take until its running time is over.
  ~GssdpBrowser() {
    if (pipe_ != nullptr) pclose(pipe_);
  }
  // The next line without its newline; nullopt at the end.
  std::optional<std::string> line() {
    char buffer[1024];
    // A pipe that failed to open looks like the end of output. Otherwise fgets blocks until the
    // script writes a line or ends.
    if (pipe_ == nullptr || fgets(buffer, sizeof buffer, pipe_) == nullptr) return std::nullopt;
    std::string text(buffer);
    // The last line may come without a newline, so one is removed only if it is there.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  FILE* pipe_;
};

// Python exits with an error when the gi module or this GSSDP version is absent, so only a result
// of 0 means that the test can run.
bool GssdpAvailable() {
  return std::system("/usr/bin/python3 -c \"import gi; gi.require_version('GSSDP', '1.6')\" >/dev/null 2>&1") == 0;
}

// GSSDP finds the device by searching and hears it leave.
TEST(SsdpDeviceAdvertiserTest, AnotherSsdpImplementationFindsTheDeviceAndSeesItLeave) {
  if (!GssdpAvailable()) GTEST_SKIP() << "GSSDP for Python is not installed (scripts/setup.sh installs it)";
  SsdpDeviceAdvertiser advertiser(Advertisement());
  ASSERT_EQ(advertiser.Start(), SsdpDeviceAdvertiser::StartResult::Started);

  GssdpBrowser browser("upnp:rootdevice", 8);
  // Blocks until the script reports that it is browsing. The advertiser was started earlier, so
  // the device can be found by search even if its first announcements were missed.
  ASSERT_EQ(browser.line(), "browsing");
  const std::string usn = std::string("uuid:") + kUdn + "::upnp:rootdevice";
  EXPECT_EQ(browser.line(), "available " + usn + " http://127.0.0.1:32469/DeviceDescription.xml");

  // Stop has to happen while the script still runs, within its 8 seconds, or the line expected
  // next would be nullopt.
  advertiser.Stop();
  EXPECT_EQ(browser.line(), "unavailable " + usn);
}

}  // namespace

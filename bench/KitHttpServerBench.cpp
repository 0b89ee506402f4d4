// Throughput and memory of the UPnP layer's HTTP server.
//
// Case 1: 1 GiB served through NPT_HttpServer from an in-memory stream to a
// loopback client, against a plain socket server sending the same bytes from
// the same memory to the same client, in the same run (several
// rounds, alternating). Prints both rates and their ratio (server / plain
// copy) per round, the median ratio, and the rate of the layer's own client
// reading through the server.
//
// Case 0: 40 sequential small exchanges (600-byte bodies) on one kept-alive
// connection; prints the median time per exchange.
//
// Case 2: 32 clients at once, each fetching 64 MiB through the server. Prints
// the aggregate rate and the process's peak resident memory above the idle
// process (the clients' own buffers included).
//
// Case 3: SOAP Browse answers of a media-server device (a 100-item DIDL-Lite
// page of about 80 KB, escaped into the envelope) to 16 clients at once for
// a few seconds, once on kept-alive connections and once with a connection
// per request; prints requests per second and any answer that was not 200.
// The delegate hands over a prepared page, so the figure is the layer's own.
//
// Case 4: 1 GiB proxied: the server's handler fetches it with the layer's
// client from a plain socket server (an HTTP head, then the bytes) and
// serves the upstream body as its own, against the same plain server read
// directly; rounds alternate, prints the median ratio and the time to the
// first body byte of each.
//
// "kit_http_server_bench soap" runs case 3 alone, "proxy" case 4 alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/system/MemoryAllocator.h"
#include "kit/NPT_HttpClient.h"
#include "kit/NPT_HttpServer.h"
#include "kit/PLT_MediaConnect.h"
#include "support/GeneratedInputStream.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr NPT_LargeSize kLargeBody = 1ull << 30;
constexpr NPT_LargeSize kClientBody = 64ull << 20;
constexpr int kClients = 32;
constexpr int kRounds = 15;
constexpr size_t kClientBuffer = 64 * 1024;

// Serves "/<size>" from a generated in-memory stream of that size, and
// "/proxy/<port>" with the body of "http://127.0.0.1:<port>/" fetched by the
// layer's client.
class BodyHandler : public NPT_HttpRequestHandler {
 public:
  NPT_Result SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext&,
                           NPT_HttpResponse& response) override {
    if (request.GetUrl().GetPath().rfind("/proxy/", 0) == 0) return proxy(request.GetUrl().GetPath().substr(7), response);
    const NPT_LargeSize size = std::stoull(request.GetUrl().GetPath().substr(1));
    auto entity = std::make_unique<NPT_HttpEntity>();
    entity->SetContentType("application/octet-stream");
    entity->SetInputStream(std::make_shared<GeneratedInputStream>(size), true);
    response.SetEntity(std::move(entity));
    return NPT_SUCCESS;
  }

 private:
  NPT_Result proxy(const std::string& port, NPT_HttpResponse& response) {
    NPT_HttpClient client;
    NPT_HttpRequest upstream("http://127.0.0.1:" + port + "/", "GET");
    std::unique_ptr<NPT_HttpResponse> answer;
    const NPT_Result result = client.SendRequest(upstream, answer);
    if (result != NPT_SUCCESS) return result;
    NPT_InputStreamReference body;
    answer->GetEntity()->GetInputStream(body);
    auto entity = std::make_unique<NPT_HttpEntity>();
    entity->SetContentType("application/octet-stream");
    entity->SetInputStream(body, answer->GetEntity()->ContentLengthIsKnown());
    response.SetEntity(std::move(entity));
    return NPT_SUCCESS;
  }
};

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// Sends a GET of `target` and reads everything until the server closes; the
// bytes read. `firstByteMillis`, when given, gets the time from the connect
// to the first byte after the head.
uint64_t FetchTarget(uint16_t port, const std::string& target, double* firstByteMillis = nullptr) {
  const auto start = Clock::now();
  const int fd = Connect(port);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
  [[maybe_unused]] const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::vector<char> buffer(kClientBuffer);
  uint64_t total = 0;
  std::string head;
  bool inBody = false;
  for (;;) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    total += static_cast<uint64_t>(got);
    if (!inBody && firstByteMillis) {
      head.append(buffer.data(), static_cast<size_t>(got));
      const size_t end = head.find("\r\n\r\n");
      if (end != std::string::npos && head.size() > end + 4) {
        inBody = true;
        *firstByteMillis = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
    }
  }
  ::close(fd);
  return total;
}

uint64_t FetchRaw(uint16_t port, NPT_LargeSize size) { return FetchTarget(port, "/" + std::to_string(size)); }

// A plain socket server: accepts one connection, reads the request and sends
// `size` bytes from the same kind of in-memory stream, then closes.
class PlainServer {
 public:
  explicit PlainServer(NPT_LargeSize size, bool withHead = false) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 4);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, size, withHead] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      char request[4096];
      [[maybe_unused]] const ssize_t got = ::recv(fd, request, sizeof(request), 0);
      if (withHead) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                                 "\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] const ssize_t sentHead = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      }
      GeneratedInputStream stream(size);
      std::vector<char> buffer(64 * 1024);
      for (;;) {
        NPT_Size read = 0;
        if (stream.Read(buffer.data(), buffer.size(), &read) != NPT_SUCCESS) break;
        size_t offset = 0;
        while (offset < read) {
          const ssize_t sent = ::send(fd, buffer.data() + offset, read - offset, MSG_NOSIGNAL);
          if (sent <= 0) break;
          offset += static_cast<size_t>(sent);
        }
      }
      ::close(fd);
    });
  }
  ~PlainServer() {
    thread_.join();
    ::close(listener_);
  }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

double Rate(uint64_t bytes, Clock::duration elapsed) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(elapsed).count();
}

double ThroughServer(uint16_t port) {
  const auto start = Clock::now();
  const uint64_t bytes = FetchRaw(port, kLargeBody);
  const auto elapsed = Clock::now() - start;
  if (bytes < kLargeBody) std::fprintf(stderr, "server: short body (%llu bytes)\n", (unsigned long long)bytes);
  return Rate(bytes, elapsed);
}

double PlainCopy() {
  PlainServer plain(kLargeBody);
  const auto start = Clock::now();
  const uint64_t bytes = FetchRaw(plain.port(), kLargeBody);
  const auto elapsed = Clock::now() - start;
  if (bytes != kLargeBody) std::fprintf(stderr, "plain: short body (%llu bytes)\n", (unsigned long long)bytes);
  return Rate(bytes, elapsed);
}

double ThroughLayerClient(uint16_t port) {
  NPT_HttpClient client;
  NPT_HttpRequest request("http://127.0.0.1:" + std::to_string(port) + "/" + std::to_string(kLargeBody), "GET");
  const auto start = Clock::now();
  std::unique_ptr<NPT_HttpResponse> response;
  if (client.SendRequest(request, response) != NPT_SUCCESS) return 0;
  NPT_InputStreamReference stream;
  response->GetEntity()->GetInputStream(stream);
  std::vector<char> buffer(kClientBuffer);
  uint64_t total = 0;
  for (;;) {
    NPT_Size got = 0;
    if (stream->Read(buffer.data(), buffer.size(), &got) != NPT_SUCCESS) break;
    total += got;
  }
  return Rate(total, Clock::now() - start);
}

// 40 small requests one after another on one kept-alive connection; the
// median time per exchange in milliseconds.
double SmallExchangeMedian(uint16_t port) {
  constexpr int kExchanges = 40;
  const int fd = Connect(port);
  const std::string request = "GET /600 HTTP/1.1\r\nHost: bench\r\n\r\n";
  std::vector<double> millis;
  std::vector<char> buffer(4096);
  for (int i = 0; i < kExchanges; ++i) {
    const auto start = Clock::now();
    [[maybe_unused]] const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    // The head and the 600 body bytes.
    while (answer.find("\r\n\r\n") == std::string::npos ||
           answer.size() < answer.find("\r\n\r\n") + 4 + 600) {
      const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) break;
      answer.append(buffer.data(), static_cast<size_t>(got));
    }
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  ::close(fd);
  std::sort(millis.begin(), millis.end());
  return millis[millis.size() / 2];
}

// A Browse delegate answering every request with the same prepared page.
class PageDelegate : public PLT_MediaServerDelegate {
 public:
  explicit PageDelegate(std::string page) : page_(std::move(page)) {}
  NPT_Result OnBrowseMetadata(PLT_ActionReference& action, const char*, const char*, uint32_t, uint32_t, const char*,
                              const PLT_HttpRequestContext&) override {
    return answer(*action);
  }
  NPT_Result OnBrowseDirectChildren(PLT_ActionReference& action, const char*, const char*, uint32_t, uint32_t,
                                    const char*, const PLT_HttpRequestContext&) override {
    return answer(*action);
  }
  NPT_Result OnSearchContainer(PLT_ActionReference& action, const char*, const char*, const char*, uint32_t, uint32_t,
                               const char*, const PLT_HttpRequestContext&) override {
    return answer(*action);
  }
  NPT_Result ProcessFileRequest(NPT_HttpRequest&, const NPT_HttpRequestContext&, NPT_HttpResponse& response) override {
    response.SetStatus(404, "Not Found");
    return NPT_SUCCESS;
  }

 private:
  NPT_Result answer(PLT_Action& action) {
    // A copy, as a writer hands over a page it has just written.
    action.SetArgumentValue("Result", std::string(page_));
    action.SetArgumentValue("NumberReturned", "100");
    action.SetArgumentValue("TotalMatches", "1000");
    action.SetArgumentValue("UpdateID", "1");
    return NPT_SUCCESS;
  }
  const std::string page_;
};

// A DIDL-Lite page of 100 video items, as a Browse of 100 children writes it.
std::string DidlPage() {
  std::string page =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
  for (int i = 0; i < 100; ++i) {
    const std::string id = std::to_string(1000 + i);
    page += "<item id=\"" + id + "\" parentID=\"42\" restricted=\"1\"><dc:title>Movie " + id +
            " &amp; its &quot;sequel&quot;</dc:title><upnp:class>object.item.videoItem.movie</upnp:class>"
            "<dc:date>2011-05-04</dc:date><upnp:genre>Drama</upnp:genre><dc:description>A long enough summary of "
            "the film, with a few words about what happens, who plays in it and why it matters.</dc:description>"
            "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">http://192.168.1.20:32469/proxy/" + id +
            "/thumb.jpg</upnp:albumArtURI><res duration=\"1:52:11.000\" size=\"2147483648\" "
            "resolution=\"1920x1080\" protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;"
            "DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000\">http://192.168.1.20:32469/object/" +
            id + "/file.mp4</res><res protocolInfo=\"http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_HD_NA;DLNA.ORG_OP=10;"
            "DLNA.ORG_CI=1\">http://192.168.1.20:32469/object/" + id + "/convert/file.ts</res></item>";
  }
  return page + "</DIDL-Lite>";
}

std::string BrowseRequest(bool close) {
  const std::string body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse "
      "xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>42</ObjectID>"
      "<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>100</StartingIndex>"
      "<RequestedCount>100</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
  return "POST /ContentDirectory/control.xml HTTP/1.1\r\nHost: bench\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
         "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n" +
         std::string(close ? "Connection: close\r\n" : "") + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Reads one answer (head and Content-Length body) into `answer`; its status,
// 0 when the connection ended first.
int ReadAnswer(int fd, std::string& answer, std::vector<char>& buffer) {
  answer.clear();
  size_t headEnd = std::string::npos;
  size_t total = std::string::npos;
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = answer.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        const size_t length = answer.find("Content-Length: ");
        if (length == std::string::npos || length > headEnd) return 0;
        total = headEnd + 4 + std::stoull(answer.substr(length + 16));
      }
    }
    if (total != std::string::npos && answer.size() >= total) break;
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) return 0;
    answer.append(buffer.data(), static_cast<size_t>(got));
  }
  return answer.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

struct SoapFigures {
  double requestsPerSecond = 0;
  uint64_t failures = 0;
  size_t answerBytes = 0;
  double medianMillis = 0;  // per request, the connect included
  double slowestMillis = 0;
};

// 16 clients sending Browse requests for `duration`, each on one kept-alive
// connection or on a new connection per request.
SoapFigures SoapClients(uint16_t port, bool connectionPerRequest, std::chrono::milliseconds duration) {
  constexpr int kSoapClients = 16;
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> failed{0};
  std::atomic<size_t> answerBytes{0};
  const auto deadline = Clock::now() + duration;
  std::mutex timesMutex;
  std::vector<double> times;
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kSoapClients; ++i) {
    clients.emplace_back([&] {
      const std::string request = BrowseRequest(connectionPerRequest);
      std::vector<char> buffer(256 * 1024);
      std::string answer;
      std::vector<double> own;
      int fd = -1;
      while (Clock::now() < deadline) {
        const auto begin = Clock::now();
        if (fd < 0) fd = Connect(port);
        [[maybe_unused]] const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        const int status = ReadAnswer(fd, answer, buffer);
        own.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
        if (status == 200) {
          ++done;
          answerBytes = answer.size();
        } else {
          ++failed;
        }
        if (connectionPerRequest || status != 200) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd >= 0) ::close(fd);
      const std::lock_guard lock(timesMutex);
      times.insert(times.end(), own.begin(), own.end());
    });
  }
  for (auto& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(times.begin(), times.end());
  return {static_cast<double>(done.load()) / seconds, failed.load(), answerBytes.load(),
          times.empty() ? 0 : times[times.size() / 2], times.empty() ? 0 : times.back()};
}

void SoapCase() {
  auto device = std::make_shared<PLT_MediaConnect>("Bench Media");
  device->SetDelegate(std::make_shared<PageDelegate>(DidlPage()));
  NPT_HttpServerOptions options;
  options.address = NPT_IpAddress::Loopback;
  NPT_HttpServer server(options, device);
  if (server.Start() != NPT_SUCCESS) {
    std::fprintf(stderr, "SOAP server did not start\n");
    std::exit(1);
  }
  for (int round = 0; round < 3; ++round) {
    for (const bool perRequest : {false, true}) {
      const SoapFigures figures = SoapClients(server.GetPort(), perRequest, std::chrono::seconds(3));
      std::printf("SOAP Browse, 16 clients, %s: %.0f requests/s (median %.2f ms, slowest %.1f ms), answer %zu bytes, "
                  "%llu not 200\n",
                  perRequest ? "connection per request" : "kept-alive connections", figures.requestsPerSecond,
                  figures.medianMillis, figures.slowestMillis, figures.answerBytes,
                  (unsigned long long)figures.failures);
    }
  }
  server.Stop();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void ProxyCase(uint16_t port) {
  constexpr int kProxyRounds = 9;
  std::vector<double> ratios;
  std::vector<double> proxiedFirst;
  std::vector<double> directFirst;
  for (int round = 0; round < kProxyRounds; ++round) {
    double first = 0;
    double proxied = 0;
    {
      PlainServer upstream(kLargeBody, true);
      const auto start = Clock::now();
      const uint64_t bytes = FetchTarget(port, "/proxy/" + std::to_string(upstream.port()), &first);
      proxied = Rate(bytes, Clock::now() - start);
      if (bytes < kLargeBody) std::fprintf(stderr, "proxy: short body (%llu bytes)\n", (unsigned long long)bytes);
      proxiedFirst.push_back(first);
    }
    double direct = 0;
    {
      PlainServer upstream(kLargeBody, true);
      const auto start = Clock::now();
      const uint64_t bytes = FetchTarget(upstream.port(), "/", &first);
      direct = Rate(bytes, Clock::now() - start);
      directFirst.push_back(first);
    }
    ratios.push_back(proxied / direct);
    std::printf("proxy round %d: proxied %.0f MiB/s, direct %.0f MiB/s, ratio %.3f; first byte %.2f ms vs %.2f ms\n",
                round + 1, proxied, direct, ratios.back(), proxiedFirst.back(), directFirst.back());
  }
  std::printf("1 GiB proxied, %d rounds: median ratio proxied / direct %.3f; median first byte %.2f ms proxied, "
              "%.2f ms direct\n",
              kProxyRounds, Median(ratios), Median(proxiedFirst), Median(directFirst));
}

long ReadStatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0) return std::stol(line.substr(length + 1));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  TuneMemoryAllocator();
  const std::string only = argc > 1 ? argv[1] : "";
  if (only == "soap") {
    SoapCase();
    return 0;
  }
  NPT_HttpServerOptions options;
  options.address = NPT_IpAddress::Loopback;
  NPT_HttpServer server(options, std::make_shared<BodyHandler>());
  if (server.Start() != NPT_SUCCESS) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  const uint16_t port = server.GetPort();
  if (only == "proxy") {
    ProxyCase(port);
    return 0;
  }

  std::printf("40 small kept-alive exchanges: median %.2f ms per exchange\n", SmallExchangeMedian(port));

  // Case 2 first, so the idle figure is the process before any transfer.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets the peak resident size to the current one
  }
  const long idleKb = ReadStatusKb("VmRSS:");
  std::atomic<uint64_t> total{0};
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] { total += FetchRaw(port, kClientBody); });
  }
  for (auto& client : clients) client.join();
  const auto elapsed = Clock::now() - start;
  const long peakKb = ReadStatusKb("VmHWM:");
  std::printf("%d clients x %llu MiB: %.0f MiB/s aggregate (%llu MiB in %.2f s)\n", kClients,
              (unsigned long long)(kClientBody >> 20), Rate(total, elapsed), (unsigned long long)(total >> 20),
              std::chrono::duration<double>(elapsed).count());
  std::printf("resident memory: idle %.1f MiB, peak %.1f MiB, peak above idle %.1f MiB (target < 40)\n",
              idleKb / 1024.0, peakKb / 1024.0, (peakKb - idleKb) / 1024.0);

  // Rounds alternate the two sides, so a busy machine slows both alike; the
  // median of the per-round ratios is the figure to read.
  double bestServer = 0;
  double bestPlain = 0;
  double bestClient = 0;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double throughServer = ThroughServer(port);
    const double plain = PlainCopy();
    const double layerClient = ThroughLayerClient(port);
    ratios.push_back(throughServer / plain);
    std::printf("round %d: server %.0f MiB/s, plain copy %.0f MiB/s, ratio %.3f; server to layer client %.0f MiB/s\n",
                round + 1, throughServer, plain, ratios.back(), layerClient);
    bestServer = std::max(bestServer, throughServer);
    bestPlain = std::max(bestPlain, plain);
    bestClient = std::max(bestClient, layerClient);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("1 GiB, %d rounds: median ratio server / plain copy %.3f (target >= 0.9); best rates: server %.0f MiB/s, "
              "plain socket copy %.0f MiB/s (ratio %.3f), through the layer's client %.0f MiB/s\n",
              kRounds, ratios[ratios.size() / 2], bestServer, bestPlain, bestServer / bestPlain, bestClient);
  ProxyCase(port);
  server.Stop();
  SoapCase();
  return 0;
}

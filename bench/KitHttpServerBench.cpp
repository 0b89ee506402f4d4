// Throughput and memory of the UPnP layer's HTTP server.
//
// Case 1: 1 GiB served through NPT_HttpServer from an in-memory stream to a
// loopback client, against a plain socket server sending the same bytes from
// the same memory to the same client, in the same run (several
// rounds, alternating). Prints both rates and their ratio (server / plain
// copy) per round, the median ratio, and the rate of the layer's own client
// reading through the server.
//
// Case 2: 32 clients at once, each fetching 64 MiB through the server. Prints
// the aggregate rate and the process's peak resident memory above the idle
// process (the clients' own buffers included).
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
#include <string>
#include <thread>
#include <vector>

#include "foundation/system/MemoryAllocator.h"
#include "kit/NPT_HttpClient.h"
#include "kit/NPT_HttpServer.h"
#include "support/GeneratedInputStream.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr NPT_LargeSize kLargeBody = 1ull << 30;
constexpr NPT_LargeSize kClientBody = 64ull << 20;
constexpr int kClients = 32;
constexpr int kRounds = 15;
constexpr size_t kClientBuffer = 64 * 1024;

// Serves "/<size>" from a generated in-memory stream of that size.
class BodyHandler : public NPT_HttpRequestHandler {
 public:
  NPT_Result SetupResponse(NPT_HttpRequest& request, const NPT_HttpRequestContext&,
                           NPT_HttpResponse& response) override {
    const NPT_LargeSize size = std::stoull(request.GetUrl().GetPath().substr(1));
    auto entity = std::make_unique<NPT_HttpEntity>();
    entity->SetContentType("application/octet-stream");
    entity->SetInputStream(std::make_shared<GeneratedInputStream>(size), true);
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

// Sends a GET and reads everything until the server closes; the bytes read.
uint64_t FetchRaw(uint16_t port, NPT_LargeSize size) {
  const int fd = Connect(port);
  const std::string request = "GET /" + std::to_string(size) + " HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
  [[maybe_unused]] const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::vector<char> buffer(kClientBuffer);
  uint64_t total = 0;
  for (;;) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    total += static_cast<uint64_t>(got);
  }
  ::close(fd);
  return total;
}

// A plain socket server: accepts one connection, reads the request and sends
// `size` bytes from the same kind of in-memory stream, then closes.
class PlainServer {
 public:
  explicit PlainServer(NPT_LargeSize size) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(listener_, 4);
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, size] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      char request[4096];
      [[maybe_unused]] const ssize_t got = ::recv(fd, request, sizeof(request), 0);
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

int main() {
  TuneMemoryAllocator();
  NPT_HttpServerOptions options;
  options.address = NPT_IpAddress::Loopback;
  NPT_HttpServer server(options, std::make_shared<BodyHandler>());
  if (server.Start() != NPT_SUCCESS) {
    std::fprintf(stderr, "server did not start\n");
    return 1;
  }
  const uint16_t port = server.GetPort();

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
  server.Stop();
  return 0;
}

// Start-up time and idle memory of the DLNA server program.
//
// Runs in a private network namespace with a private /dev/shm. The sample
// main server (placeholder library) runs for the whole benchmark; this
// program holds the stop semaphore the DLNA server waits on. For each of 20
// starts (--runs N) it measures the time from the server's process start (its
// spawn) to the first SSDP alive seen on the wire by a listener joined to
// 239.255.255.250:1900, and the server's resident memory once it has answered
// its description and one Browse of "0" and then sat idle 10 s (--idle S);
// then it releases the semaphore and checks that the server ends with status 0.
// Prints the figures per start and their medians; the resident memory also
// split into anonymous and file pages (mostly the shared libraries' code) and
// as the proportional share (shared pages divided among their processes),
// and the shared libraries the server has mapped by then.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ChildProgram.h"
#include "bench/support/LoopbackHttp.h"
#include "bench/support/PrivateNamespaces.h"
#include "bench/support/SampleAndServer.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Thrown so that the programs started so far are ended on the way out.
[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

// A UDP socket on port 1900 that sees the SSDP multicast group on loopback.
class SsdpListener {
 public:
  SsdpListener() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1900);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) Fail("cannot bind port 1900");
    ip_mreq group{};
    group.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
    group.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
    if (::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) Fail("cannot join the SSDP group");
  }
  ~SsdpListener() { ::close(fd_); }
  SsdpListener(const SsdpListener&) = delete;
  SsdpListener& operator=(const SsdpListener&) = delete;

  // Drops what earlier runs left.
  void drain() {
    char buffer[2048];
    while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }
  // The time the first NOTIFY ssdp:alive arrives, or none before `deadline`.
  std::optional<Clock::time_point> firstAlive(Clock::time_point deadline) {
    char buffer[2048];
    while (Clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer - 1, 0);
      const auto arrived = Clock::now();
      if (got <= 0) continue;
      const std::string datagram(buffer, static_cast<std::size_t>(got));
      if (datagram.compare(0, 6, "NOTIFY") == 0 && datagram.find("ssdp:alive") != std::string::npos) return arrived;
    }
    return std::nullopt;
  }

 private:
  int fd_;
};

// The shared libraries the process has mapped (each file once).
std::size_t MappedLibraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> libraries;
  for (std::string line; std::getline(maps, line);) {
    const std::size_t path = line.find('/');
    if (path == std::string::npos) continue;
    const std::string file = line.substr(path);
    const std::size_t name = file.rfind('/');
    if (file.find(".so", name) != std::string::npos) libraries.insert(file);
  }
  return libraries.size();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Settings {
  int runs = 20;
  int idleSeconds = 10;
};

Settings ReadSettings(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if ((name == "--runs" || name == "--idle") && i + 1 < argc) {
      const int value = std::atoi(argv[++i]);
      if (value < (name == "--runs" ? 1 : 0)) Fail(name + " takes a number");
      (name == "--runs" ? settings.runs : settings.idleSeconds) = value;
    } else {
      Fail("usage: dlna_startup_bench [--runs N] [--idle SECONDS]");
    }
  }
  return settings;
}

int Run(const Settings& settings) {
  SampleAndServer programs("tms-startup-bench");
  SsdpListener listener;
  int failures = 0;
  programs.startSample();

  std::vector<double> aliveMillis;
  std::vector<double> cpuMillis;  // the server's CPU time by then
  std::vector<double> residentMb;
  std::vector<double> libraries;
  for (int run = 1; run <= settings.runs; ++run) {
    listener.drain();
    const auto started = Clock::now();
    programs.startServer(0ms);
    const pid_t server = programs.serverPid();
    const auto alive = listener.firstAlive(started + 10s);
    if (!alive) Fail("no SSDP alive within 10 s of start " + std::to_string(run));
    aliveMillis.push_back(std::chrono::duration<double, std::milli>(*alive - started).count());
    cpuMillis.push_back(ProcessCpuMillis(server));

    if (!programs.waitForServer(10s)) Fail("no description from start " + std::to_string(run));
    const std::string didl =
        BrowseDidl(SampleAndServer::kServerPort, programs.contentDirectoryControlPath(), "0");
    if (didl.find("<container") == std::string::npos) Fail("the Browse of \"0\" listed no container: " + didl);
    std::this_thread::sleep_for(std::chrono::seconds(settings.idleSeconds));
    residentMb.push_back(ProcessStatusKb(server, "VmRSS") / 1024.0);
    const double anonymousMb = ProcessStatusKb(server, "RssAnon") / 1024.0;
    const double fileMb = ProcessStatusKb(server, "RssFile") / 1024.0;
    const double proportionalMb = ProcessStatusKb(server, "Pss", "smaps_rollup") / 1024.0;
    libraries.push_back(static_cast<double>(MappedLibraries(server)));

    const std::optional<int> status = programs.stopServer();
    if (status != 0) ++failures;
    std::printf(
        "start %2d: first SSDP alive after %6.1f ms (%.0f ms CPU); resident %5.1f MB (anonymous %.1f, files %.1f; "
        "proportional %.1f) after a Browse and %d s idle, %.0f shared libraries; %s\n",
        run, aliveMillis.back(), cpuMillis.back(), residentMb.back(), anonymousMb, fileMb, proportionalMb,
        settings.idleSeconds, libraries.back(),
        !status        ? "did not stop within 20 s"
        : *status == 0 ? "stopped with status 0"
                       : ("ended with " + std::to_string(*status)).c_str());
    std::fflush(stdout);
  }
  std::printf(
      "%d starts: median first SSDP alive %.1f ms (target < 150), min %.1f, max %.1f, median CPU time by "
      "then %.0f ms; median resident memory %.1f MB (target < 25), max %.1f; %.0f shared libraries\n",
      settings.runs, Median(aliveMillis), *std::min_element(aliveMillis.begin(), aliveMillis.end()),
      *std::max_element(aliveMillis.begin(), aliveMillis.end()), Median(cpuMillis), Median(residentMb),
      *std::max_element(residentMb.begin(), residentMb.end()), Median(libraries));
  programs.stopSample();
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Settings settings = ReadSettings(argc, argv);
    RunInPrivateNamespaces(argc, argv);
    return Run(settings);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "dlna_startup_bench: %s\n", failure.what());
    return 1;
  }
}

// The sample main server and the DLNA server, started by a benchmark under a
// temporary home of their own (so each finds the other's files there only)
// and ended when the object goes.
//
// Run it inside RunInPrivateNamespaces: both programs listen on their fixed
// ports, and the DLNA server's stop semaphore (held here) has a fixed name.
//
//   SampleAndServer programs("tms-my-bench");
//   programs.startSample();          // --placeholder-media, waits until it listens
//   programs.startServer();          // waits until it answers its description
//   ... LoopbackExchange(SampleAndServer::kServerPort, ...) ...
//   programs.stopServer();           // releases the semaphore; the exit status
//
// Each side can be started, stopped and started again on its own and in any
// order (the server with the sample down, the sample restarted mid-run). A
// failure to start throws std::runtime_error with the program's output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ChildProgram;
class HeldStopSemaphore;
class TemporaryFolder;

class SampleAndServer {
 public:
  static constexpr std::uint16_t kServerPort = 32469;
  static constexpr std::uint16_t kSamplePort = 32400;

  // Makes the temporary home "/tmp/<name>-XXXXXX" and holds the server's stop
  // semaphore; starts nothing. `environment` is added to both programs' (HOME
  // is the temporary home). The sample keeps its data in `sampleDataFolder`,
  // by default "sample" under the home; a folder outside it outlives the run
  // (the sample makes its media there once).
  explicit SampleAndServer(const std::string& name, std::map<std::string, std::string> environment = {},
                           std::filesystem::path sampleDataFolder = {});
  ~SampleAndServer();
  SampleAndServer(const SampleAndServer&) = delete;
  SampleAndServer& operator=(const SampleAndServer&) = delete;

  // Starts the sample with `arguments` after its own --quiet, --data and
  // --stop-semaphore, and waits up to `limit` until it listens. Output goes
  // to "sample-output.txt" in the home ("sample-output-2.txt" for the second
  // start, and so on).
  void startSample(const std::vector<std::string>& arguments = {"--placeholder-media"},
                   std::chrono::milliseconds limit = std::chrono::minutes(1));
  // SIGINT, then SIGKILL when it has not ended within `limit`; nothing when
  // it does not run.
  void stopSample(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // stopSample, then startSample with the same arguments as the last start.
  void restartSample(std::chrono::milliseconds limit = std::chrono::minutes(1));

  // Starts the server ("server-output.txt" in the home) and, when `limit` is
  // not zero, waits that long until it answers its description.
  void startServer(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // True once the server answers its description within `limit`.
  bool waitForServer(std::chrono::milliseconds limit);
  // Releases the stop semaphore and waits for the server's end: its exit
  // status, or none when it still runs after `limit` (it is then killed).
  std::optional<int> stopServer(std::chrono::milliseconds limit = std::chrono::seconds(20));

  bool sampleRuns() const { return sample_ != nullptr; }
  bool serverRuns() const { return server_ != nullptr; }
  // The processes' ids; -1 when not running.
  pid_t samplePid() const;
  pid_t serverPid() const;
  std::string sampleOutput() const;
  std::string serverOutput() const;

  const std::filesystem::path& home() const;
  const std::filesystem::path& sampleDataFolder() const { return sampleData_; }
  // The sample's media (its library's files) and its access token.
  std::filesystem::path sampleMediaFolder() const { return sampleData_ / "media"; }
  std::string sampleToken() const;
  // The DLNA server's data folder ("Tarn Media Server" under the home's
  // application support), where the sample also writes .LocalAdminToken and
  // Preferences.xml; its databases (the object-id database) and log folder.
  std::filesystem::path serverDataFolder() const;
  std::filesystem::path serverDatabasesFolder() const;
  std::filesystem::path serverLogFolder() const;

  // The ContentDirectory's control path from the server's description ("" when
  // it does not answer).
  std::string contentDirectoryControlPath() const;

 private:
  std::map<std::string, std::string> environment_;
  std::unique_ptr<TemporaryFolder> home_;
  std::filesystem::path sampleData_;
  std::string name_;
  std::unique_ptr<HeldStopSemaphore> stop_;
  std::unique_ptr<ChildProgram> sample_;
  std::unique_ptr<ChildProgram> server_;
  std::vector<std::string> sampleArguments_;
  int sampleStarts_ = 0;
};

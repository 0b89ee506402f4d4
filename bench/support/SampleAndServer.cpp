/*
 * Runs two child programs under one temporary home, each behind a unique_ptr that is null before a
 * start and after a stop; a program that ended by itself keeps its object until it is stopped. The
 * constructor settles the environment, the folders and the semaphore that the start methods rely
 * on. The sample counts as ready when a line appears in its output, the server when it answers an
 * HTTP request.
 */
#include "bench/support/SampleAndServer.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "bench/support/ChildProgram.h"
#include "bench/support/HeldStopSemaphore.h"
#include "bench/support/LoopbackHttp.h"
#include "bench/support/TemporaryFolder.h"
#include "dlna_server/DlnaServerProgram.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The unsetenv calls change this process's own environment and outlast the object. The same names
// given in `environment` stay in the map.
SampleAndServer::SampleAndServer(const std::string& name, std::map<std::string, std::string> environment,
                                 fs::path sampleDataFolder)
    : environment_(std::move(environment)), name_(name) {
  // Both programs find each other's files under the temporary home only.
  for (const char* variable : {"TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR", "TARN_MEDIA_SERVER_LOG_DIR",
                               "TARN_MEDIA_SERVER_DEFAULT_PREFERENCES", "TARN_MEDIA_SERVER_CACHE_DIR",
                               "TARN_SAMPLE_MAIN_SERVER_TOKEN", "XDG_DATA_HOME"}) {
    ::unsetenv(variable);
  }
  home_ = std::make_unique<TemporaryFolder>(name);
  // Set after the caller's map was taken over, so a HOME given there is replaced.
  environment_["HOME"] = home_->path().string();
  sampleData_ = sampleDataFolder.empty() ? home_->path() / "sample" : std::move(sampleDataFolder);
  stop_ = std::make_unique<HeldStopSemaphore>(DlnaServerOptions{}.stopSemaphoreName);
}

// Defaulted here because unique_ptr needs the complete types to delete them. Members go in reverse
// order of declaration: the server, the sample, the semaphore and last the home, so the programs'
// objects are gone before their folder is removed.
SampleAndServer::~SampleAndServer() = default;

void SampleAndServer::startSample(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
  if (sample_) throw std::runtime_error("the sample main server runs already");
  // Kept before the start is tried, so restartSample repeats these arguments even after a start
  // that failed.
  sampleArguments_ = arguments;
  std::vector<std::string> command{TMS_SAMPLE_MAIN_SERVER, "--quiet", "--data", sampleData_.string(),
                                   "--stop-semaphore", name_ + "-sample"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // Failed starts count too, so each attempt has an output file of its own: the third writes
  // "sample-output-3.txt".
  ++sampleStarts_;
  const std::string output =
      sampleStarts_ == 1 ? "sample-output.txt" : "sample-output-" + std::to_string(sampleStarts_) + ".txt";
  sample_ = std::make_unique<ChildProgram>(command, environment_, home_->path() / output);
  if (!sample_->waitForOutput("listening on port", limit)) {
    // The output is copied first, since the reset destroys the object it is read through. With
    // sample_ null again, a later startSample is accepted.
    const std::string text = sample_->output();
    sample_.reset();
    throw std::runtime_error("the sample main server did not start:\n" + text);
  }
}

void SampleAndServer::stopSample(std::chrono::milliseconds limit) {
  if (!sample_) return;
  sample_->signal(SIGINT);
  sample_->waitForExit(limit);
  sample_.reset();  // kills it when it still runs
}

void SampleAndServer::restartSample(std::chrono::milliseconds limit) {
  const std::vector<std::string> arguments = sampleArguments_;
  // This wait has its own default of 20 seconds; `limit` bounds only the new start.
  stopSample();
  startSample(arguments, limit);
}

void SampleAndServer::startServer(std::chrono::milliseconds limit) {
  if (server_) throw std::runtime_error("the DLNA server runs already");
  server_ = std::make_unique<ChildProgram>(std::vector<std::string>{TMS_DLNA_SERVER}, environment_,
                                           home_->path() / "server-output.txt");
  // After this throw server_ stays set: serverOutput still answers, and another startServer needs
  // a stopServer first.
  if (limit.count() > 0 && !waitForServer(limit)) {
    throw std::runtime_error("the DLNA server did not answer its description:\n" + server_->output());
  }
}

bool SampleAndServer::waitForServer(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A wait of 0ms only polls, so a server that has ended breaks the loop at once instead of using
  // up the limit.
  while (server_ && !server_->waitForExit(0ms)) {
    if (LoopbackExchange(kServerPort, "GET", "/description.xml").status == 200) return true;
    // Checked after the request, so even a limit of 0 makes one attempt while the server runs.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::optional<int> SampleAndServer::stopServer(std::chrono::milliseconds limit) {
  if (!server_) return std::nullopt;
  stop_->release();
  const std::optional<int> status = server_->waitForExit(limit);
  server_.reset();
  return status;
}

pid_t SampleAndServer::samplePid() const { return sample_ ? sample_->pid() : -1; }
pid_t SampleAndServer::serverPid() const { return server_ ? server_->pid() : -1; }
std::string SampleAndServer::sampleOutput() const { return sample_ ? sample_->output() : std::string(); }
std::string SampleAndServer::serverOutput() const { return server_ ? server_->output() : std::string(); }
const fs::path& SampleAndServer::home() const { return home_->path(); }

std::string SampleAndServer::sampleToken() const {
  // A file that cannot be opened gives "". Line ends are cut from the end only: "abc\r\n" becomes
  // "abc".
  std::ifstream in(sampleData_ / "access-token", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

fs::path SampleAndServer::serverDataFolder() const {
  return home_->path() / "Library" / "Application Support" / "Tarn Media Server";
}
fs::path SampleAndServer::serverDatabasesFolder() const {
  return serverDataFolder() / "Plug-in Support" / "Databases";
}
fs::path SampleAndServer::serverLogFolder() const { return home_->path() / "Library" / "Logs" / "Tarn Media Server"; }

std::string SampleAndServer::contentDirectoryControlPath() const {
  return ContentDirectoryControlPath(LoopbackExchange(kServerPort, "GET", "/description.xml").body);
}

// The sample main server: makes its library at first start, then serves it
// through the main server's HTTP API while holding the stop semaphore, until
// SIGINT or SIGTERM. See UsageText (--help) for what it does and its options.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <exception>
#include <iostream>
#include <optional>

#include "sample_main_server/AccessToken.h"
#include "sample_main_server/ApiRouter.h"
#include "sample_main_server/Catalogue.h"
#include "sample_main_server/ChildProcess.h"
#include "sample_main_server/HttpServer.h"
#include "sample_main_server/Library.h"
#include "sample_main_server/MediaGenerator.h"
#include "sample_main_server/Options.h"
#include "sample_main_server/SharedPreferences.h"
#include "sample_main_server/StopSemaphore.h"
#include "sample_main_server/TranscodeSessions.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgram = "sample_main_server";

// Returns the exit status 1, so a failing step in Run can report and leave in a single return.
int Fail(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n";
  return 1;
}

// The time the library was made (its stamp), so items keep their dates across restarts.
std::int64_t LibraryTime(const fs::path& mediaFolder) {
  // The stamp's modification time counts; when it cannot be read, the current time stands in.
  struct stat facts {};
  if (::stat((mediaFolder / ".sample-library").c_str(), &facts) == 0) return facts.st_mtime;
  return std::time(nullptr);
}

// Prepares things in the order they depend on each other: folder, ffmpeg, media, tokens, library,
// server, and the semaphore last. A step that fails returns 1 through Fail before the later ones
// begin; exceptions not caught here reach main.
int Run(const SampleServerOptions& options) {
  std::error_code error;
  // Must be asked before create_directories, after which the folder exists either way and a new
  // one could not be told from a given one.
  const bool existed = fs::exists(options.dataFolder, error);
  fs::create_directories(options.dataFolder, error);
  if (error) return Fail("cannot create the data folder " + options.dataFolder.string() + ": " + error.message());
  // A folder made here is the owner's only; one given that exists keeps its permissions.
  if (!existed) fs::permissions(options.dataFolder, fs::perms::owner_all, fs::perm_options::replace, error);

  const std::optional<std::string> ffmpeg = FindProgram(options.ffmpeg);
  // A missing ffmpeg ends the start only when real media is wanted; with placeholder media the
  // server still runs, without conversions.
  if (!ffmpeg && !options.placeholderMedia) {
    return Fail("ffmpeg was not found (looked for \"" + options.ffmpeg +
                "\"). Install Debian's package (apt-get install ffmpeg) or name the program with --ffmpeg PATH.");
  }
  if (!ffmpeg) std::cout << "ffmpeg was not found: conversions are unavailable (answered with 503).\n";

  const fs::path mediaFolder = options.dataFolder / "media";
  GenerationOptions generation;
  // Falls back to the name from the options when nothing was found; the router learns separately,
  // through has_value(), whether conversions are possible.
  generation.ffmpeg = ffmpeg.value_or(options.ffmpeg);
  generation.seconds = options.mediaSeconds;
  generation.placeholders = options.placeholderMedia;
  const GenerationResult made =
      GenerateMedia(SampleCatalogue(), mediaFolder, options.dataFolder / "ffmpeg.log", generation, std::cout);
  if (!made.ok) return Fail(made.error);

  std::string token = options.token;
  std::string machineIdentifier;
  try {
    // A token given in the options is used as it is, and the access-token file comes into play
    // only when none was given.
    if (token.empty()) token = LoadOrCreateToken(options.dataFolder / "access-token");
    machineIdentifier = LoadOrCreateToken(options.dataFolder / "machine-identifier", 20);
    if (options.writeAdminTokenFile) {
      WriteOwnerOnlyFile(options.adminTokenFile, token);
      // As the main server does: the suite's preferences beside the token name
      // the machine, which the DLNA server's device name is made from.
      EnsureProcessedMachineIdentifier(options.adminTokenFile.parent_path() / "Preferences.xml", machineIdentifier);
    }
  } catch (const std::exception& failure) {
    return Fail(failure.what());
  }

  // The length is passed in milliseconds, so 12 seconds becomes 12000.
  Library library(SampleCatalogue(), mediaFolder, static_cast<std::int64_t>(options.mediaSeconds * 1000),
                  LibraryTime(mediaFolder));
  // Locals are destroyed in reverse order, so the library, sessions and router, declared before
  // the server, outlive it on every return path.
  TranscodeSessions sessions(options.maxTranscodes, std::chrono::seconds(options.transcodeIdleSeconds));
  ApiRouter router(library, sessions, ApiSettings{token, {machineIdentifier, "Sample Main Server"}, ffmpeg.has_value()},
                   &std::cout);

  HttpServerOptions serverOptions;
  serverOptions.addresses = options.addresses;
  serverOptions.port = options.port;
  serverOptions.ffmpeg = generation.ffmpeg;
  serverOptions.log = &std::cout;
  serverOptions.logRequests = !options.quiet;
  serverOptions.answerDelay = std::chrono::milliseconds(options.answerDelayMs);
  serverOptions.stopOnSignals = true;
  // An optional lets the constructor throw inside the try while the server lives on after it, and
  // lets reset() end it before the final message.
  std::optional<HttpServer> server;
  try {
    server.emplace(serverOptions, router, sessions);
  } catch (const std::system_error& failure) {
    return Fail(std::string(failure.what()) + (failure.code() == std::errc::address_in_use
                                                    ? " (is another main server running? --port picks another port)"
                                                    : ""));
  }

  // Taken only once the server is constructed, so a start that fails there, for instance because
  // the port is in use, never touches the semaphore.
  std::optional<StopSemaphore> semaphore;
  try {
    semaphore.emplace(options.stopSemaphore);
  } catch (const std::system_error& failure) {
    return Fail(failure.what());
  }
  if (semaphore->replacedStale()) {
    std::cout << "The stop semaphore " << semaphore->path() << " was left taken by an earlier run; replaced it.\n";
  }
  std::cout << "Access token: kept in " << (options.token.empty() ? (options.dataFolder / "access-token").string()
                                                                   : std::string("(given)"));
  if (options.writeAdminTokenFile) std::cout << ", written for the DLNA server to " << options.adminTokenFile.string();
  std::cout << "\nHolding the stop semaphore " << semaphore->path() << "; Ctrl-C stops.\n";
  // Prints the port the server reports, not the one in the options. The flush makes these lines
  // appear at once even when the output goes to a pipe or file.
  std::cout << "Sample main server: listening on port " << server->port() << " (http://127.0.0.1:" << server->port()
            << "/)\n" << std::flush;

  // Blocks while serving and gives back the signal that ended it; a value other than SIGINT or
  // SIGTERM prints just "Stopped". The semaphore is released and the server destroyed before the
  // message, so it is true when it appears.
  const int signal = server->run();
  semaphore->release();
  server.reset();
  std::cout << "Stopped" << (signal == SIGINT ? " on SIGINT" : signal == SIGTERM ? " on SIGTERM" : "")
            << "; the stop semaphore is released.\n" << std::flush;
  return 0;
}

}  // namespace

// Exits with 2 for options that do not parse, 1 for a failure in Run, and 0 after the help text or
// a normal stop. SIGPIPE is ignored before anything else, so writing to a connection the client
// has closed returns an error instead of ending the process.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const ParsedOptions parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::cerr << kProgram << ": " << parsed.error << "\nTry " << kProgram << " --help.\n";
    return 2;
  }
  if (parsed.options->help) {
    std::cout << UsageText(kProgram);
    return 0;
  }
  // Catches what Run lets through, so the user sees a message and status 1 instead of an abort.
  try {
    return Run(*parsed.options);
  } catch (const std::exception& failure) {
    return Fail(failure.what());
  }
}

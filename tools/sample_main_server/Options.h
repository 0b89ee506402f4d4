// The sample main server's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct SampleServerOptions {
  std::uint16_t port = 32400;
  std::vector<std::string> addresses{"0.0.0.0"};
  std::filesystem::path dataFolder;      // default: DefaultDataFolder()
  std::string token;                     // "": the stored one (made at first start)
  std::filesystem::path adminTokenFile;  // default: DefaultAdminTokenFile(); "none" in the text: not written
  bool writeAdminTokenFile = true;
  std::string stopSemaphore;             // default: kStopSemaphoreName
  std::string ffmpeg = "ffmpeg";
  double mediaSeconds = 5.0;
  std::size_t maxTranscodes = 4;
  int transcodeIdleSeconds = 90;
  int answerDelayMs = 0;                 // held before every answer (testing a slow server)
  bool placeholderMedia = false;
  bool quiet = false;
  bool help = false;
};

struct ParsedOptions {
  std::optional<SampleServerOptions> options;  // none when the command line is wrong
  std::string error;                           // then: why
};

// Reads the arguments (argv without the program name) and, for what they do
// not set, the environment: TARN_SAMPLE_MAIN_SERVER_TOKEN (the token),
// XDG_DATA_HOME and HOME (the data folder).
ParsedOptions ParseOptions(const std::vector<std::string>& arguments);

// "$XDG_DATA_HOME/tarn-sample-main-server", else "$HOME/.local/share/tarn-sample-main-server".
std::filesystem::path DefaultDataFolder();

// The --help text.
std::string UsageText(const std::string& program);

/*
 * Turns the argument list into either a filled SampleServerOptions or one error text. ParseOptions
 * walks the arguments once, checks numbers as it meets them and returns at the first wrong one.
 * Only after the walk does it fill what is still empty from the environment and the defaults, so
 * the command line wins over both. The small helpers report a bad number as an empty optional and
 * an unset variable as an empty string, and leave the wording of the error to ParseOptions.
 */
#include "sample_main_server/Options.h"

#include <charconv>
#include <cstdlib>

#include "sample_main_server/AccessToken.h"
#include "sample_main_server/StopSemaphore.h"

namespace {

// from_chars skips no blanks and takes no plus sign, and it stops at the first character that is
// not part of the number. The check on `end` is therefore what refuses "80x". A number too large
// for long long comes back as an error, not clipped. Both bounds are themselves allowed.
std::optional<long long> ParseWhole(const std::string& text, long long min, long long max) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> ParseSeconds(const std::string& text, double min, double max) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod leaves `end` at the start of an empty text, which would look like a text read to its
  // end with value 0, hence the empty() test. The range is tested in negated form because strtod
  // also accepts "nan": its comparisons are false, so it is refused here, while `value < min ||
  // value > max` would let it through.
  if (text.empty() || end != text.c_str() + text.size() || !(value >= min && value <= max)) return std::nullopt;
  return value;
}

std::string Environment(const char* name) {
  // getenv returns null for an unset variable, and a std::string must not be built from null.
  // Callers cannot tell an unset variable from one set to nothing.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::filesystem::path DefaultDataFolder() {
  const std::string xdg = Environment("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is passed over as if unset, so the folder does not depend on the
  // directory the server was started in.
  if (!xdg.empty() && xdg.front() == '/') return std::filesystem::path(xdg) / "tarn-sample-main-server";
  const std::string home = Environment("HOME");
  if (!home.empty()) return std::filesystem::path(home) / ".local" / "share" / "tarn-sample-main-server";
  // The empty path says that neither variable helped; ParseOptions turns it into an error that
  // names --data as the way out.
  return {};
}

ParsedOptions ParseOptions(const std::vector<std::string>& arguments) {
  SampleServerOptions options;
  bool addressesGiven = false;
  bool adminTokenFileGiven = false;
  const auto fail = [](std::string error) { return ParsedOptions{std::nullopt, std::move(error)}; };

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // Moves `i` onto the value, and the loop's own ++i then steps to the next name: for "--port
    // 0", i goes from 0 to 1 here and to 2 in the loop. `name` refers to the element, not to the
    // index, so it stays right. The next argument is taken whatever it looks like: "--data
    // --quiet" names a folder "--quiet".
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      return arguments[++i];
    };
    if (name == "--help" || name == "-h") {
      // The walk goes on after this, so a wrong argument later on the line still gives an error
      // instead of the help.
      options.help = true;
    } else if (name == "--placeholder-media") {
      options.placeholderMedia = true;
    } else if (name == "--quiet") {
      options.quiet = true;
    } else if (name == "--port" || name == "--listen" || name == "--data" || name == "--token" ||
               name == "--admin-token-file" || name == "--stop-semaphore" || name == "--ffmpeg" ||
               name == "--media-seconds" || name == "--max-transcodes" || name == "--transcode-idle" ||
               name == "--delay-ms") {
      const auto text = value();
      if (!text) return fail(name + " needs a value");
      if (name == "--port") {
        const auto port = ParseWhole(*text, 0, 65535);
        if (!port) return fail("--port takes a number from 0 to 65535");
        // The cast loses nothing, as 65535 is the largest value of a uint16_t.
        options.port = static_cast<std::uint16_t>(*port);
      } else if (name == "--listen") {
        // The first --listen drops the built-in address and later ones add to the list, so two of
        // them leave exactly those two addresses.
        if (!addressesGiven) options.addresses.clear();
        addressesGiven = true;
        options.addresses.push_back(*text);
      } else if (name == "--data") {
        options.dataFolder = *text;
      } else if (name == "--token") {
        options.token = *text;
      } else if (name == "--admin-token-file") {
        adminTokenFileGiven = true;
        // The last --admin-token-file wins, also over an earlier "none". Only the exact word
        // counts; a file of that name can be given as "./none".
        options.writeAdminTokenFile = *text != "none";
        if (options.writeAdminTokenFile) options.adminTokenFile = *text;
      } else if (name == "--stop-semaphore") {
        options.stopSemaphore = *text;
      } else if (name == "--ffmpeg") {
        options.ffmpeg = *text;
      } else if (name == "--media-seconds") {
        const auto seconds = ParseSeconds(*text, 0.1, 600);
        if (!seconds) return fail("--media-seconds takes a length from 0.1 to 600 seconds");
        options.mediaSeconds = *seconds;
      } else if (name == "--max-transcodes") {
        const auto count = ParseWhole(*text, 1, 64);
        if (!count) return fail("--max-transcodes takes a number from 1 to 64");
        options.maxTranscodes = static_cast<std::size_t>(*count);
      } else if (name == "--delay-ms") {
        const auto delay = ParseWhole(*text, 0, 600000);
        if (!delay) return fail("--delay-ms takes a number of milliseconds from 0 to 600000");
        options.answerDelayMs = static_cast<int>(*delay);
      } else {
        // Of the names in the outer condition only --transcode-idle is left here. A new option
        // with a value needs an entry in that condition and its own branch above, else its value
        // is read as this one.
        const auto seconds = ParseWhole(*text, 1, 86400);
        if (!seconds) return fail("--transcode-idle takes a number of seconds from 1 to 86400");
        options.transcodeIdleSeconds = static_cast<int>(*seconds);
      }
    } else {
      return fail("unknown argument: " + name);
    }
  }
  // Returns before the checks below, so --help works without HOME and with an unusable token in
  // the environment.
  if (options.help) return ParsedOptions{options, {}};

  // `--token ""` counts as not given. A token still empty after this is no error: it asks for the
  // stored one, so the check below skips it.
  if (options.token.empty()) options.token = Environment("TARN_SAMPLE_MAIN_SERVER_TOKEN");
  if (!options.token.empty() && !IsUsableToken(options.token)) {
    return fail("the token must be 1 to 256 printable characters without blanks");
  }
  if (options.dataFolder.empty()) options.dataFolder = DefaultDataFolder();
  if (options.dataFolder.empty()) return fail("no data folder: set HOME or XDG_DATA_HOME, or give --data");
  // The flag, not an empty path, decides about the default. After "none" the path stays empty and
  // no default is looked up; an empty path given on purpose is not replaced and fails in the next
  // check.
  if (!adminTokenFileGiven) options.adminTokenFile = DefaultAdminTokenFile();
  if (options.writeAdminTokenFile && options.adminTokenFile.empty()) {
    return fail("no place for .LocalAdminToken: set HOME or TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR, or give "
                "--admin-token-file");
  }
  if (options.stopSemaphore.empty()) options.stopSemaphore = kStopSemaphoreName;
  // The search starts at index 1, so "/name" passes and "a/b" fails; StopSemaphore takes a name
  // with or without the leading slash.
  if (options.stopSemaphore.find('/', 1) != std::string::npos || options.stopSemaphore.size() > 200) {
    return fail("--stop-semaphore takes a name without \"/\"");
  }
  return ParsedOptions{options, {}};
}

// Defaults and ranges are typed out in this text, so a change in SampleServerOptions or in the
// bounds of ParseOptions has to be repeated here.
std::string UsageText(const std::string& program) {
  return "Usage: " + program + R"( [options]

A sample main media server for trying the DLNA server: it serves a small
library through the main server's HTTP API (sections, metadata, children with
paging, part files with byte ranges, transcode sessions with start, ping and
stop, photo transcodes, timeline reports), checks the access token on every
request, and holds the stop semaphore while it runs. Ctrl-C (SIGINT) or
SIGTERM releases the semaphore, which stops the DLNA server, and ends this
server with status 0.

At first start it makes the library's files with ffmpeg in the data folder
(an H.264/AAC MP4 and an HEVC 10-bit MKV with DTS and a subtitle, a show with
two seasons, MP3 and FLAC tracks with cover art, JPEG and PNG photos),
showing its progress; files that exist are kept.

Options:
  --port N                 TCP port (default 32400, the local main server's
                           port; 0: any free port)
  --listen ADDRESS         listen on this address; repeat for more (default
                           0.0.0.0: loopback and the machine's addresses)
  --data DIR               data folder: the media, the token, ffmpeg's log
                           (default $XDG_DATA_HOME/tarn-sample-main-server or
                           ~/.local/share/tarn-sample-main-server)
  --token TOKEN            access token (default: $TARN_SAMPLE_MAIN_SERVER_TOKEN,
                           else the one made at first start and kept in
                           DIR/access-token, readable by the owner only).
                           Prefer the environment: arguments are visible to
                           other users
  --admin-token-file PATH  where the token is written (0600) for the DLNA
                           server (default ".LocalAdminToken" in its data
                           folder: $TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR/
                           Tarn Media Server, else ~/Library/Application
                           Support/Tarn Media Server); "none": not written
  --stop-semaphore NAME    the stop semaphore's name (default the one the DLNA
                           server waits on)
  --ffmpeg PATH            the ffmpeg program (default: ffmpeg from PATH;
                           Debian package "ffmpeg")
  --media-seconds S        length of each generated clip (default 5); another
                           length remakes the files
  --max-transcodes N       transcode sessions at once (default 4; more get 503)
  --transcode-idle S       stop a transcode session after S seconds without a
                           ping or progress (default 90)
  --delay-ms MS            (testing) hold every answer MS milliseconds before
                           it is sent, as a slow server would (default 0)
  --placeholder-media      (testing) write placeholder bytes instead of media;
                           conversions of them fail
  --quiet                  no line per request
  --help                   this text

Conversions: video sessions ("/video/:/transcode/universal/start") send an
MPEG transport stream (H.264 and AAC, copied where the source allows), music
sessions send MP3, photo transcodes JPEG or PNG. HTTP Live Streaming is not
offered ("protocol=hls" is answered with 400).
)";
}

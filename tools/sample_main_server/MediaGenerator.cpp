/*
 * Fills a media folder with the catalogue's files, one after another and in catalogue order. Each
 * missing file is written under a temporary name, by ffmpeg or directly as text or placeholder
 * bytes, and then renamed into place. The first failure ends the run with an error text, leaving
 * the files already finished for the next call to find. The stamp compared at the start is
 * rewritten only after the whole loop has succeeded.
 */
#include "sample_main_server/MediaGenerator.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "sample_main_server/ChildProcess.h"
#include "sample_main_server/TranscodeCommands.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kStampName = ".sample-library";

// The text is compared byte for byte, so it holds just the settings that force a remake; the
// default options give "seconds=5.000 placeholders=0". Lengths that agree to three decimals count
// as equal.
std::string StampText(const GenerationOptions& options) {
  char text[64];
  std::snprintf(text, sizeof(text), "seconds=%.3f placeholders=%d\n", options.seconds, options.placeholders ? 1 : 0);
  return text;
}

// A file that cannot be opened reads as empty text, not as an error.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing before the test brings out write errors, such as a full disk, that would otherwise
  // stay hidden in the stream's buffer.
  return static_cast<bool>(out.flush());
}

// SubRip time format, with a comma before the milliseconds; fractions of a millisecond are cut
// off. 3725.5 seconds becomes 01:02:05,500.
std::string Timestamp(double seconds) {
  const auto milliseconds = static_cast<long long>(seconds * 1000);
  char text[32];
  std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld,%03lld", milliseconds / 3600000, milliseconds / 60000 % 60,
                milliseconds / 1000 % 60, milliseconds % 1000);
  return text;
}

// Two cues that split the clip at its midpoint, so a subtitle is showing for the whole length.
std::string SubtitleText(double seconds) {
  return "1\n" + Timestamp(0) + " --> " + Timestamp(seconds / 2) + "\nThe current turns.\n\n2\n" +
         Timestamp(seconds / 2) + " --> " + Timestamp(seconds) + "\nAnd runs back to the sea.\n\n";
}

// The last lines of ffmpeg's messages, for the error text.
std::string Tail(const fs::path& file, std::size_t lines) {
  const std::string text = ReadText(file);
  std::size_t start = text.size();
  std::size_t found = 0;
  // Walks back one newline at a time. The newline ending the text counts as well, hence one more
  // than `lines` is sought: for "a\nb\nc\n" and 1 line it stops at the newline before "c", which
  // stays in the result.
  while (start > 0 && found <= lines) {
    start = text.rfind('\n', start - 1);
    if (start == std::string::npos) {
      start = 0;
      break;
    }
    ++found;
  }
  return text.substr(start);
}

}  // namespace

std::string PlaceholderBytes(std::size_t index) {
  // Every index gets its own length, and the pattern starts at a shifted value: file 0 has 65536
  // bytes beginning 0, 7, 14, file 1 has 66560 beginning 13, 20, 27.
  std::string bytes(64 * 1024 + index * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + index * 13) % 251);
  return bytes;
}

GenerationResult GenerateMedia(const Catalogue& catalogue, const fs::path& mediaFolder, const fs::path& logFile,
                               const GenerationOptions& options, std::ostream& progress) {
  GenerationResult result;
  std::error_code error;
  fs::create_directories(mediaFolder, error);
  if (error) {
    result.error = "cannot create " + mediaFolder.string() + ": " + error.message();
    return result;
  }
  const fs::path stamp = mediaFolder / kStampName;
  const std::string wanted = StampText(options);
  // Without a stamp nothing is remade, and files already there are kept.
  const bool remake = fs::exists(stamp, error) && ReadText(stamp) != wanted;
  if (remake) progress << "The sample media were made with other settings; making them again.\n";

  const std::size_t total = catalogue.files.size();
  std::size_t missing = 0;
  // Counted ahead of the work, because the progress lines show the total.
  for (const MediaFile& file : catalogue.files) {
    if (remake || !fs::exists(mediaFolder / file.path, error)) ++missing;
  }
  if (missing > 0) {
    progress << "Making the sample library in " << mediaFolder.string() << ": " << missing << " of " << total
             << " files, " << options.seconds << " s clips"
             << (options.placeholders ? " (placeholders)" : "") << "\n" << std::flush;
  }

  std::size_t number = 0;
  for (std::size_t index = 0; index < total; ++index) {
    const MediaFile& file = catalogue.files[index];
    const fs::path target = mediaFolder / file.path;
    if (!remake && fs::exists(target, error)) {
      ++result.present;
      continue;
    }
    ++number;
    progress << "[" << number << "/" << missing << "] " << file.path << " ... " << std::flush;
    const auto started = std::chrono::steady_clock::now();
    fs::create_directories(target.parent_path(), error);
    // The temporary file sits in the target's own folder, so the rename stays within one file
    // system.
    const fs::path partial = target.string() + ".partial";
    bool made = false;
    if (options.placeholders) {
      made = WriteText(partial, PlaceholderBytes(index));
    } else if (file.recipe == MediaRecipe::kSubRip) {
      made = WriteText(partial, SubtitleText(options.seconds));
    } else {
      try {
        ChildProcess ffmpeg(options.ffmpeg,
                            GenerationArguments(file, options.seconds, mediaFolder.string(), partial.string()),
                            ChildProcessOptions{false, logFile.string()});
        const int status = ffmpeg.wait();
        made = ExitedCleanly(status);
        if (!made) result.error = "ffmpeg ended with " + DescribeStatus(status);
      } catch (const std::system_error& failure) {
        result.error = failure.what();
      }
    }
    // The rename runs only when the file was made completely; on either failure the partial file
    // is removed.
    if (!made || std::rename(partial.c_str(), target.c_str()) != 0) {
      fs::remove(partial, error);
      progress << "failed\n";
      // Still empty when a direct write or the rename failed, as only the ffmpeg branch sets a
      // reason of its own.
      if (result.error.empty()) result.error = "cannot write " + target.string();
      result.error = "making " + file.path + " failed: " + result.error;
      if (!options.placeholders && file.recipe != MediaRecipe::kSubRip) {
        result.error += "\nffmpeg's messages are in " + logFile.string() + "; the last ones:\n" + Tail(logFile, 5);
      }
      return result;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f s", took.count());
    progress << "done (" << seconds << ")\n" << std::flush;
    ++result.made;
  }
  // Written last on purpose: if a remake breaks off, the old stamp still differs and the next call
  // makes every file again, instead of mixing clips of two settings.
  if (!WriteText(stamp, wanted)) {
    result.error = "cannot write " + stamp.string();
    return result;
  }
  result.ok = true;
  return result;
}

// The codec manager's creation and set-up: the device identifier, the
// version folder and the module folder handed to libav.
#include "media_decisions/CodecManager.h"

#include <sys/stat.h>

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>

extern "C" {
#include <libavutil/avutil.h>
}

#include "foundation/files/AppPaths.h"
#include "foundation/files/Files.h"
#include "foundation/files/TimeUtils.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/HeldLogLines.h"
#include "foundation/logging/LogContext.h"
#include "foundation/text/StringUtils.h"
#include "foundation/threads/NoDestructor.h"
#include "media_decisions/CodecAvailabilityScope.h"
#include "media_decisions/CodecTables.h"
#include "media_decisions/CodecTest.h"
#include "media_decisions/DecisionReuse.h"
#include "media_decisions/LibavExtensions.h"

namespace {

constexpr const char* kDeviceIdFileName = ".device-id";
constexpr const char* kPlatformText = "linux-x86_64";
// Files this large cannot hold an identifier.
constexpr int64_t kDeviceIdFileSizeLimit = 1025;
// Readable by the suite's other programs, writable only by its owner.
constexpr mode_t kDeviceIdFileMode = 0644;

// `current` is the lock-free way to the manager and `made` is its owner. `setUps` counts attempts,
// so a set-up that throws is counted too.
struct Singleton {
  std::mutex mutex;
  // Set once a set-up has succeeded; kept alive forever (and past a test's
  // reset) in `made`.
  std::atomic<CodecManager*> current{nullptr};
  std::vector<std::unique_ptr<CodecManager>> made;  // guarded by mutex
  std::atomic<uint64_t> setUps{0};
};

Singleton& SingletonState() {
  static NoDestructor<Singleton> state;
  return *state;
}

std::string JoinPath(const std::string& folder, std::initializer_list<const char*> parts) {
  boost::filesystem::path path(folder);
  for (const char* part : parts) path /= part;
  return path.string();
}

}  // namespace

std::string EscapeForLibav(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case ' ':
      case '"':
      case '\'':
      case ',':
      case ':':
      case '=':
      case '[':
      case '\\':
      case ']':
        escaped += '\\';
        break;
      default:
        break;
    }
    escaped += c;
  }
  return escaped;
}

CodecManager& CodecManager::GetSingleton() {
  Singleton& state = SingletonState();
  // The acquire load pairs with the release store below: a thread that sees the pointer also sees
  // the finished deviceId and versionFolder. The second look, under the mutex, serves callers that
  // waited while another one ran the set-up.
  if (CodecManager* current = state.current.load(std::memory_order_acquire)) return *current;
  const std::lock_guard lock(state.mutex);
  if (CodecManager* current = state.current.load(std::memory_order_acquire)) return *current;
  const ScopedLogContext noContext{LogContextList{}};
  DecisionReuseWatch::MarkNotReusable();
  const HeldLogLines::Scope written(nullptr);
  ++state.setUps;
  auto manager = std::make_unique<CodecManager>();
  // The manager is still a local here, so when initialize throws it is destroyed, `current` stays
  // null and the next call starts afresh. Publishing the pointer earlier would show other threads
  // a half-made manager.
  manager->initialize();
  state.made.push_back(std::move(manager));
  state.current.store(state.made.back().get(), std::memory_order_release);
  return *state.made.back();
}

void CodecManager::ResetSingletonForTesting() {
  Singleton& state = SingletonState();
  const std::lock_guard lock(state.mutex);
  state.current.store(nullptr, std::memory_order_release);
}

uint64_t CodecManager::SingletonSetUpCountForTesting() { return SingletonState().setUps.load(); }

namespace {
std::atomic<uint64_t> gManagersMade{0};
}  // namespace

// Instance numbers start at 1 and rise by one per manager. Relaxed order is enough because the
// number only has to be unique and publishes no other data.
CodecManager::CodecManager(CodecTestFunction codecTest)
    : codecTest_(std::move(codecTest)), instance_(gManagersMade.fetch_add(1, std::memory_order_relaxed) + 1) {
  if (!codecTest_) codecTest_ = TestCodec;
}

void CodecManager::initialize() {
  try {
    const std::string codecDir = GetCodecsDirectory(true);
    const std::string dataDir = GetApplicationDataDirectory(true);
    const std::string supportDir = GetApplicationDataDirectory(false);

    const std::string homeFile = JoinPath(codecDir, {"Codecs", kDeviceIdFileName});
    std::vector<std::string> candidates = {homeFile};
    if (boost::filesystem::path(codecDir) != boost::filesystem::path(dataDir)) {
      candidates.push_back(JoinPath(dataDir, {"Codecs", kDeviceIdFileName}));
    }
    candidates.push_back(JoinPath(supportDir, {"Tarn", "Codecs", kDeviceIdFileName}));
    candidates.push_back(JoinPath(supportDir, {"Tarn Media Player", "codecs", kDeviceIdFileName}));
    candidates.push_back(JoinPath(supportDir, {"Tarn", "Tarn Media Server", "Codecs", kDeviceIdFileName}));
    candidates.push_back(JoinPath(supportDir, {"Tarn HTPC", "Tarn Media Server", "Codecs", kDeviceIdFileName}));

    std::string source;
    // The order of the candidates is their priority: the codec folder's own file first, then the
    // other places. The first non-empty printable text ends the search.
    for (const std::string& candidate : candidates) {
      if (!FileExists(candidate)) continue;
      // At most 1024 bytes are accepted; the size is checked first so that a huge file is never
      // read into memory.
      if (GetFileSize(candidate) >= kDeviceIdFileSizeLimit) {
        Log::Printf(LogLevel::Error, "File '%s' is far too large; skipping", candidate.c_str());
        continue;
      }
      deviceId = ReadFileContents(candidate);
      if (!deviceId.empty() && IsPrintableAscii(deviceId)) {
        source = candidate;
        break;
      }
    }
    boost::algorithm::trim(deviceId);

    const std::string versionName = std::string(av_version_info()) + "-" + kPlatformText;
    versionFolder = JoinPath(codecDir, {"Codecs", versionName.c_str()});
    // Has to come before the identifier is written: it also creates the "Codecs" folder that
    // homeFile lies in.
    boost::filesystem::create_directories(versionFolder);
    boost::filesystem::create_directories(JoinPath(codecDir, {"Drivers"}));

    // Judged again after the trim, which can leave nothing of a text that passed in the loop.
    const bool usable = !deviceId.empty() && IsPrintableAscii(deviceId);
    // An identifier found in another place is kept and copied to homeFile, so the next start finds
    // it there first; a new one is made just when none is usable. One read from homeFile is not
    // written again.
    if (source != homeFile || !usable) {
      if (!usable) deviceId = RandomUuidString();
      if (!SafelyWriteFile(homeFile, deviceId.data(), deviceId.size(), kDeviceIdFileMode)) {
        throw std::runtime_error("Failed to create UUID file");
      }
    }

    const std::string extlibsPath = EscapeForLibav(WithTrailingSeparator(versionFolder));
    av_set_extlibs_path(extlibsPath.c_str());
  } catch (const std::exception& e) {
    Log::Fatal("Codecs: Initialize: '" + std::string(e.what()) + "'");
  }
}

// Needs versionFolder from initialize. The file is named after the row's module, not the
// implementation: decoder "msmpeg4" gives libmsmpeg4v3_decoder.so.
std::string CodecManager::modulePath(const std::string& implementation, Type direction) const {
  return (boost::filesystem::path(versionFolder) / CodecModuleFileName(implementation, direction)).string();
}

bool CodecManager::isCodecAvailable(const std::string& implementation, Type direction) const {
  if (implementation.ends_with("mlw")) return false;
  const CodecTableEntry* row = FindCodecRowByImplementation(implementation, direction);
  return row && isRowAvailable(*row, direction);
}

bool CodecManager::isRowAvailable(const CodecTableEntry& row, Type direction) const {
  const std::string_view implementation = row.implementation;
  // The "mlw" rows are marked as not downloadable, so without this test the next line would report
  // them as available.
  if (implementation.ends_with("mlw")) return false;
  if (!row.downloadable) return true;
  // Both answers are remembered, so within a scope a missing module stays missing even if its file
  // appears meanwhile.
  if (const auto remembered = CodecAvailabilityScope::Lookup(*this, implementation, direction)) return *remembered;
  const bool available = FileExists(modulePath(row.implementation, direction));
  CodecAvailabilityScope::Remember(*this, implementation, direction, available);
  return available;
}

// The process-wide owner of the codec modules: the device identifier the
// codec web service expects, the version folder where modules live, the
// download of missing modules and the choice of a working implementation for
// a codec requirement (hardware candidates are tested once and the verdicts
// kept).
//
// Threading: GetSingleton may be called from any thread; one caller runs the
// set-up while the others wait. After set-up `deviceId` and `versionFolder`
// are only read. The choices and the fetch may run on many threads at once;
// each cache has its own mutex (see the members). The hardware decoder
// mutex is held across a module download and a codec test; the in-flight
// mutex is never held across a wait; the verdict mutex is never held
// together with the other two.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <utility>

#include "foundation/threads/Promise.h"
#include "media_decisions/CodecManagerType.h"

struct CodecRequirements;
struct CodecTableEntry;

class CodecManager {
 public:
  using Type = CodecManagerType;
  static constexpr Type Decoder = kCodecDecoder;
  static constexpr Type Encoder = kCodecEncoder;

  // Whether one implementation works for the requirements with a hardware
  // API ("" for none); TestCodec unless a test injects its own.
  using CodecTestFunction =
      std::function<bool(const std::string& implementation, const CodecRequirements&, const std::string& api)>;

  // The process-wide manager, made and set up (initialize) on the first
  // call under an empty log context. THROWS the runtime error of a failed
  // set-up (see initialize); no manager is kept then and the next call tries
  // again from the start.
  static CodecManager& GetSingleton();
  // Test hook: forgets the process-wide manager so that the next
  // GetSingleton sets one up again. The old one stays alive (callers may
  // still hold it). Not for production code.
  static void ResetSingletonForTesting();
  // Test hook: how many times GetSingleton has run a set-up.
  static uint64_t SingletonSetUpCountForTesting();

  // A manager that is not set up yet: `deviceId` and `versionFolder` empty.
  explicit CodecManager(CodecTestFunction codecTest = {});
  CodecManager(const CodecManager&) = delete;
  CodecManager& operator=(const CodecManager&) = delete;

  // Finds or creates the device identifier (".device-id", written 0644),
  // creates the version folder and the "Drivers" folder under the codec
  // folder and hands the escaped version folder to av_set_extlibs_path.
  // THROWS std::runtime_error("Codecs: Initialize: '<reason>'") after
  // logging it as a fatal error, when any step fails.
  void initialize();

  // The module file of an implementation: versionFolder/lib<module>_<dir>.so.
  std::string modulePath(const std::string& implementation, Type direction) const;

  // False for a name ending in "mlw" and for an implementation without a
  // row; true for a row that is not downloadable; else whether the module
  // file exists (looked up once per CodecAvailabilityScope on this thread).
  bool isCodecAvailable(const std::string& implementation, Type direction) const;

  // Resolves with the module path once the module file is there (downloaded
  // when missing), with "" when the download failed. Concurrent fetches of
  // one module share one download. Rejected only by an exception none of
  // the steps catch (for example std::bad_alloc).
  PromisePtr<std::string> fetchCodecIfNeededP(std::string implementation, Type direction);
  // The catalogue request for `moduleName` and, on success, the download to
  // `modulePath`; true when the module file is in place.
  PromisePtr<bool> downloadCodec(std::string moduleName, std::string modulePath);
  // True when the file at `modulePath` has the SHA-1 `digest` at the end: an
  // existing matching file is kept, anything else is replaced only by a
  // verified download. Failures are logged and yield false.
  PromisePtr<bool> downloadCodecFile(std::string url, std::string modulePath, std::string digest);

  // The implementation to use for the requirements, "" when no row fits.
  // Hardware rows (when wanted and allowed for the GPU) count only after a
  // passed codec test; the software pass prefers an available row and falls
  // back to the first fitting one.
  std::string chooseCodec(const CodecRequirements& requirements);
  // The same, with `available` set to isCodecAvailable of the choice (false
  // for ""): the software pass learns it on the way.
  std::string chooseCodec(const CodecRequirements& requirements, bool& available);
  // The hardware API ("vaapi", "nvdec") that `decoderName` works with on
  // this machine, or "". On success `decoderName` becomes the name after
  // renaming ("libdav1d" becomes "av1"). Downloads a downloadable decoder's
  // module (blocking) before testing. THROWS what the module fetch raises.
  std::string chooseHardwareDecoder(std::string& decoderName, const CodecRequirements& requirements);

  std::string deviceId;
  std::string versionFolder;

  // Told apart from every other manager of the process, also from one made
  // later at the same address (what a decision remembers of a module folder
  // is kept per manager).
  uint64_t instance() const { return instance_; }

 private:
  using ModuleKey = std::pair<std::string, Type>;
  // implementation, profile, direction, GPU id
  using VerdictKey = std::tuple<std::string, std::string, Type, std::string>;
  // decoder name, profile, GPU id
  using HardwareDecoderKey = std::tuple<std::string, std::string, std::string>;

  // isCodecAvailable for a row of the direction's table (rows that share an
  // implementation share its module and download flag).
  bool isRowAvailable(const CodecTableEntry& row, Type direction) const;

  bool runCodecTest(const std::string& implementation, const CodecRequirements& requirements,
                    const std::string& api);
  // chooseCodec; sets *available when given.
  std::string choose(const CodecRequirements& requirements, bool* available);

  CodecTestFunction codecTest_;
  const uint64_t instance_;

  std::mutex inFlightMutex_;
  std::map<ModuleKey, PromisePtr<std::string>> inFlight_;  // guarded by inFlightMutex_

  // Shared for the lookups every decision makes, exclusive to add a verdict.
  std::shared_mutex verdictMutex_;
  std::map<VerdictKey, bool> verdicts_;  // guarded by verdictMutex_

  std::mutex hardwareDecoderMutex_;
  std::map<HardwareDecoderKey, std::string> hardwareDecoders_;  // guarded by hardwareDecoderMutex_
};

// A copy of `text` with a backslash before each space, '"', '\'', ',', ':',
// '=', '[', '\\' and ']'.
std::string EscapeForLibav(const std::string& text);

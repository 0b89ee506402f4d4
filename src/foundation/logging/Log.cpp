#include "foundation/logging/Log.h"

#include <algorithm>
#include <bit>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "foundation/files/AppPaths.h"
#include "foundation/files/Files.h"
#include "foundation/files/TimeUtils.h"
#include "foundation/logging/HeldLogLines.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/LogItem.h"
#include "foundation/logging/PrintfLine.h"
#include "foundation/logging/ServerEvents.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/logging/StartupBanner.h"
#include "foundation/threads/NoDestructor.h"

namespace {

// A line is formatted into this much inline space before it goes to the heap.
constexpr std::size_t kInlineBuffer = 500;

// Token patterns, tested in this order at each position; the first match wins.
constexpr std::array<std::string_view, 17> kTokenPatterns = {
    "<authentication-token>",
    "Checking permission for token ",
    "MyTarn: Adding ",
    "MyTarn: Stored token ",
    "TARNTOKEN=",
    "We found auth token (",
    "X-Tarn-Api-Token=",
    "X-Tarn-Token => ",
    "X-Tarn-Token%3D",
    "X-Tarn-Token: ",
    "X-Tarn-Token=",
    "X_TARN_TOKEN=",
    "auth_token=",
    "authenticationToken=\"",
    "token => ",
    "token=",
    "unknownToken=",
};
constexpr std::array<std::string_view, 2> kCrashKeyPatterns = {"sentry_key=", "sentryKey="};
static_assert(std::all_of(kTokenPatterns.begin(), kTokenPatterns.end(), [](std::string_view p) { return p.size() > 2; }));
static_assert(std::all_of(kCrashKeyPatterns.begin(), kCrashKeyPatterns.end(),
                          [](std::string_view p) { return p.size() > 2; }));


// Every pattern of either table contains one of these bytes or byte pairs:
// a line without any of them needs no scan. ("<authentication-token>" and
// "X-Tarn-Token%3D" hold "ok" as well: '<' and '%' would only cost each
// block two more comparisons.)
constexpr std::array<char, 1> kPatternBytes = {'='};
constexpr std::array<std::string_view, 2> kPatternPairs = {"ok", "My"};

constexpr bool ContainsAnAnchor(std::string_view pattern) {
  for (const char c : kPatternBytes) {
    if (pattern.find(c) != std::string_view::npos) return true;
  }
  for (const std::string_view pair : kPatternPairs) {
    if (pattern.find(pair) != std::string_view::npos) return true;
  }
  return false;
}
static_assert(std::all_of(kTokenPatterns.begin(), kTokenPatterns.end(), ContainsAnAnchor));
static_assert(std::all_of(kCrashKeyPatterns.begin(), kCrashKeyPatterns.end(), ContainsAnAnchor));

// Sixteen bytes of a line, compared all at once (the compiler's vector
// extension: one instruction a comparison where the target has them).
using ByteBlock = signed char __attribute__((vector_size(16)));
constexpr std::size_t kBlockBytes = sizeof(ByteBlock);

ByteBlock LoadBlock(const char* at) {
  ByteBlock block;
  std::memcpy(&block, at, sizeof(block));
  return block;
}

// Nonzero lanes where the block starting at `at` has an anchor: one of
// kPatternBytes there, or the first byte of one of kPatternPairs with the
// second following it. REQUIRES: at[0] to at[16] readable.
ByteBlock AnchorLanes(const char* at) {
  const ByteBlock here = LoadBlock(at);
  const ByteBlock next = LoadBlock(at + 1);
  ByteBlock found = here == static_cast<signed char>(kPatternBytes[0]);
  for (std::size_t i = 1; i < kPatternBytes.size(); ++i) found |= here == static_cast<signed char>(kPatternBytes[i]);
  for (const std::string_view pair : kPatternPairs) {
    found |= (here == static_cast<signed char>(pair[0])) & (next == static_cast<signed char>(pair[1]));
  }
  return found;
}

bool AnyLane(const ByteBlock& block) {
#if defined(__SSE2__)
  return _mm_movemask_epi8(reinterpret_cast<__m128i>(block)) != 0;
#else
  uint64_t halves[2];
  std::memcpy(halves, &block, sizeof(halves));
  return (halves[0] | halves[1]) != 0;
#endif
}

bool IsPatternByte(char c) { return std::find(kPatternBytes.begin(), kPatternBytes.end(), c) != kPatternBytes.end(); }

// Lines rarely hold a secret: this pass over a line without an anchor costs
// a few instructions a block instead of a look-up a byte.
bool MayContainAPattern(std::span<const char> text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  if (text.size() <= kBlockBytes) {
    // Padded with zeros (no anchor has a zero byte).
    char padded[kBlockBytes + 1] = {};
    std::memcpy(padded, at, text.size());
    return AnyLane(AnchorLanes(padded));
  }
  // Two blocks a step, their lanes gathered before the one test.
  for (; end - at > static_cast<std::ptrdiff_t>(2 * kBlockBytes); at += 2 * kBlockBytes) {
    if (AnyLane(AnchorLanes(at) | AnchorLanes(at + kBlockBytes))) return true;
  }
  if (end - at > static_cast<std::ptrdiff_t>(kBlockBytes)) {
    if (AnyLane(AnchorLanes(at))) return true;
  }
  // The rest: the block that ends one byte before the line (it overlaps
  // bytes already looked at), which covers every pair, then the last byte.
  return AnyLane(AnchorLanes(end - kBlockBytes - 1)) || IsPatternByte(end[-1]);
}

// The preferences that change what the logger does.
constexpr std::array<std::string_view, 5> kLogPreferences = {"LogMemoryUse", "LogVerbose", "logDebug",
                                                             "LogTokensForDebug", "LogSynchronous"};

// For one first byte, the patterns that start with it: bit i stands for
// entry i of its table, so walking the bits from the lowest keeps the
// tables' order.
struct PatternStarts {
  uint32_t tokens = 0;
  uint32_t crashKeys = 0;
};

const PatternStarts& PatternsStartingWith(char first) {
  static_assert(kTokenPatterns.size() <= 32 && kCrashKeyPatterns.size() <= 32);
  static const std::array<PatternStarts, 256> table = [] {
    std::array<PatternStarts, 256> made{};
    for (std::size_t i = 0; i < kTokenPatterns.size(); ++i) {
      made[static_cast<unsigned char>(kTokenPatterns[i].front())].tokens |= uint32_t{1} << i;
    }
    for (std::size_t i = 0; i < kCrashKeyPatterns.size(); ++i) {
      made[static_cast<unsigned char>(kCrashKeyPatterns[i].front())].crashKeys |= uint32_t{1} << i;
    }
    return made;
  }();
  return table[static_cast<unsigned char>(first)];
}

// True when some pattern of either table starts with these two bytes: most
// positions of a line are passed over with one bit test.
bool PairStartsPattern(char first, char second) {
  static const std::array<uint64_t, 1024> table = [] {
    std::array<uint64_t, 1024> made{};
    const auto add = [&made](std::string_view pattern) {
      const unsigned index = static_cast<unsigned char>(pattern[0]) << 8 | static_cast<unsigned char>(pattern[1]);
      made[index >> 6] |= uint64_t{1} << (index & 63);
    };
    for (const std::string_view pattern : kTokenPatterns) add(pattern);
    for (const std::string_view pattern : kCrashKeyPatterns) add(pattern);
    return made;
  }();
  const unsigned index = static_cast<unsigned char>(first) << 8 | static_cast<unsigned char>(second);
  return (table[index >> 6] >> (index & 63)) & 1;
}

bool StartsWithAt(std::span<const char> text, std::size_t position, std::string_view pattern) {
  return position <= text.size() && pattern.size() <= text.size() - position &&
         std::memcmp(text.data() + position, pattern.data(), pattern.size()) == 0;
}

// True for the bytes that end a secret value: the next query parameter, a
// blank or line end, or a closing quote.
bool EndsValue(char c) {
  switch (c) {
    case '&':
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\v':
    case '\f':
    case '"':
    case '\'':
      return true;
    default:
      return false;
  }
}

// Masks the value after the pattern at `position` with 'x', whatever its
// length, and returns the position after the masked bytes.
std::size_t MaskAfter(std::span<char> text, std::size_t position, std::size_t patternLength) {
  std::size_t end = position + patternLength;
  for (; end < text.size() && !EndsValue(text[end]); ++end) text[end] = 'x';
  return end;
}

// A line formatted printf-style: the common conversions without the C
// library, any other format with vsnprintf; the text stays in the inline
// buffer unless it is longer.
class PrintfText {
 public:
  // False when the C library reports an error (errno tells which).
  bool format(const char* format, va_list args) {
    int length = FormatCommonPrintf(buffer_, sizeof(buffer_), format, args);
    if (length < 0) {
      // A long line of common conversions (a URL of many ids) is measured
      // and formatted without the C library, which takes far longer a byte.
      const int needed = MeasureCommonPrintf(format, args);
      if (needed >= 0) {
        long_.assign(static_cast<std::size_t>(needed), '\0');
        FormatCommonPrintf(long_.data(), long_.size() + 1, format, args);
        text_ = long_;
        return true;
      }
      va_list measure;
      va_copy(measure, args);
      length = std::vsnprintf(buffer_, sizeof(buffer_), format, measure);
      va_end(measure);
      if (length < 0) return false;
      if (static_cast<std::size_t>(length) >= sizeof(buffer_)) {
        long_.assign(static_cast<std::size_t>(length), '\0');
        std::vsnprintf(long_.data(), long_.size() + 1, format, args);
        text_ = long_;
        return true;
      }
    }
    text_ = std::string_view(buffer_, static_cast<std::size_t>(length));
    return true;
  }
  std::string_view text() const { return text_; }

 private:
  char buffer_[kInlineBuffer];
  std::string long_;
  std::string_view text_;
};

void Submit(LogLevel level, std::string_view text) {
  if (HeldLogLines::Admit(level, text)) Log::GetSingleton().EnqueueText(static_cast<int32_t>(level), text);
}

// What Log::Printf(level, "%s", text) logs for a text without a NUL.
void LogFinishedLine(LogLevel level, std::string_view text) {
  HeldLogLines* held = HeldLogLines::KeepingOnly(level);
  if (held != nullptr && text.size() <= static_cast<std::size_t>(INT_MAX)) {
    // Copied straight into the holder: the text is known to hold no NUL.
    held->keepFormatted(level, text.size(), [text](char* out, std::size_t, bool*) {
      if (!text.empty()) std::memcpy(out, text.data(), text.size());
      return static_cast<int>(text.size());
    });
    return;
  }
  Submit(level, text);
}

void WriteStartupCrash(const char* reason) {
  std::string directory;
  try {
    directory = GetLogDirectory();
  } catch (const std::exception&) {
    return;
  }
  const UniqueFile file(safe_fopen(directory + "/Startup Crash.log", "wb", 0666));
  if (!file) return;
  std::fprintf(file.get(), "%s: Failed to initialize logging: %s", LocalTimeString("%b %d, %Y %H:%M:%S").c_str(),
               reason);
  std::fflush(file.get());
}

}  // namespace

const char* LogLevelName(int32_t level) {
  switch (level) {
    case 0:
      return "ERROR";
    case 1:
      return "WARN";
    case 2:
      return "INFO";
    case 3:
      return "DEBUG";
    case 4:
      return "VERBOSE";
    default:
      return "?";
  }
}

Log& Log::GetSingleton() {
  static Log& instance = []() -> Log& {
    const ScopedLogContext empty({});
    static NoDestructor<Log> storage;
    return *storage;
  }();
  return instance;
}

void Log::Printf(LogLevel level, const char* format, ...) {
  if (!IsEnabled(level)) return;
  va_list args;
  va_start(args, format);
  // A line finished by its caller: taken as it is, without a pass over the
  // format or a copy into a buffer of its own first.
  if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
    const char* finished = va_arg(args, const char*);
    va_end(args);
    LogFinishedLine(level, finished != nullptr ? std::string_view(finished) : std::string_view("(null)"));
    return;
  }
  // A line the thread's holder only keeps is formatted straight into it
  // (the common conversions; any other format takes the way below).
  if (HeldLogLines* held = HeldLogLines::KeepingOnly(level)) {
    const bool kept = held->keepFormatted(level, kInlineBuffer, [&](char* out, std::size_t capacity, bool* nul) {
      return FormatCommonPrintf(out, capacity, format, args, nul);
    });
    if (kept) {
      va_end(args);
      return;
    }
  }
  PrintfText text;
  const bool formatted = text.format(format, args);
  const int error = errno;
  va_end(args);
  if (!formatted) Fatal(fmt::format("Log: Error handling format string '{}': {}", format, std::strerror(error)));
  Submit(level, text.text());
}

void Log::VPrintf(LogLevel level, const char* format, va_list args) {
  if (!IsEnabled(level)) return;
  PrintfText text;
  if (text.format(format, args)) Submit(level, text.text());
}

void Log::FormatChecked(LogLevel level, fmt::string_view format, fmt::format_args args) {
  fmt::basic_memory_buffer<char, kInlineBuffer> buffer;
  try {
    fmt::vformat_to(std::back_inserter(buffer), format, args);
  } catch (const fmt::format_error& e) {
    Fatal(fmt::format("Log: Error handling format string '{}': {}", format, e.what()));
  }
  Submit(level, std::string_view(buffer.data(), buffer.size()));
}

void Log::Fatal(const std::string& message) {
  Printf(LogLevel::Error, "FATAL ERROR: %s", message.c_str());
  Flush();
  throw std::runtime_error(message);
}

void Log::Flush() { GetSingleton().Drain(); }

void Log::ApplyLogPreferences() {
  const SettingsSource& settings = GetSettings();
  const bool memoryUse = settings.getBool("LogMemoryUse");
  memoryUse_.exchange(memoryUse);
  tokenLogging_.exchange(settings.getBool("LogTokensForDebug"));

  LogLevel level = LogLevel::Info;
  if (settings.getBool("LogVerbose")) {
    level = LogLevel::Verbose;
  } else if (settings.getBool("logDebug") || memoryUse) {
    level = LogLevel::Debug;
  }
  RaiseThreshold(static_cast<int32_t>(level));
  SetSynchronous(settings.getBool("LogSynchronous"));
}

void Log::OnPreferenceChanged(std::string_view id) {
  for (const std::string_view name : kLogPreferences) {
    if (id == name) {
      ApplyLogPreferences();
      return;
    }
  }
}

std::string Log::GetName() const { return "TarnMediaServer"; }

bool Log::UseSyslog() const { return std::getenv("TARN_MEDIA_SERVER_USE_SYSLOG") != nullptr; }

void Log::SubscribeToEvents() {
  ServerEventManager::GetSingleton().subscribe(kPreferencesModifiedEvent, *this);
  ApplyLogPreferences();
}

void Log::OnLogSent() {
  // Fired for every line: the manager, the event's context and the delivery
  // are looked up and made once, together (one check a line that they are
  // made). They are never destroyed, as lines may still be written while the
  // process's statics are.
  struct LogSentFiring {
    ServerEventManager& manager = ServerEventManager::GetSingleton();
    EventContext& context = *manager.GetEventContext(kLogSentEvent);
    std::function<void(IServerEventSink&)> deliver = [](IServerEventSink& sink) { sink.onLogSent(); };
  };
  static NoDestructor<LogSentFiring> firing;
  firing->manager.fire(firing->context, firing->deliver);
}

std::string Log::GetLogDirectory() const { return ::GetLogDirectory(); }

int Log::GetNumLogFiles() const { return GetSettings().getInt("LogNumFiles"); }

std::string Log::GetUserName() const { return GetSettings().getString("TarnOnlineUsername"); }

void Log::WriteHeader() { WriteStartupBanner(); }

void Log::ScrubTokens(std::span<char> text) const {
  if (text.size() < 7 || !MayContainAPattern(text)) return;
  const bool maskTokens = !tokenLogging_.load();
  std::size_t p = 0;
  do {
    // Most bytes start no pattern: only those that do are compared. Here
    // p + 1 < size, and every pattern is longer than two bytes.
    if (!PairStartsPattern(text[p], text[p + 1])) {
      ++p;
      continue;
    }
    const PatternStarts& starts = PatternsStartingWith(text[p]);
    if (maskTokens) {
      for (uint32_t candidates = starts.tokens; candidates != 0; candidates &= candidates - 1) {
        const std::string_view pattern = kTokenPatterns[static_cast<std::size_t>(std::countr_zero(candidates))];
        if (!StartsWithAt(text, p, pattern)) continue;
        p = MaskAfter(text, p, pattern.size());
        break;
      }
    }
    // Masking moved p on to the byte after the value: look the crash keys up
    // from there.
    for (const std::string_view pattern : kCrashKeyPatterns) {
      if (!StartsWithAt(text, p, pattern)) continue;
      p = MaskAfter(text, p, pattern.size());
      break;
    }
    ++p;
  } while (p < text.size() - 6);
}

void Log::onPreferencesModified(const std::string& id) { OnPreferenceChanged(id); }

void InitializeLogging(const std::string& logName) {
  try {
    Log::GetSingleton().Initialize(logName);
  } catch (const std::exception& e) {
    WriteStartupCrash(e.what());
    throw;
  }
}

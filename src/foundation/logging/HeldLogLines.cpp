#include "foundation/logging/HeldLogLines.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "foundation/logging/Log.h"

namespace {

struct ThreadHolder {
  HeldLogLines* lines = nullptr;
  HeldLogLines::Mode mode = HeldLogLines::Mode::kWriteAndKeep;
  // The tape recording on this thread, or null.
  HeldLogLines::Tape* tape = nullptr;
  // Relative to what was installed when the tape began: the holder and the
  // mode are still those, and no other holder was installed since.
  bool outerHolder = true;
  bool outerMode = true;
  bool foreign = false;
};

thread_local ThreadHolder tHolder;

// Buffers holders and tapes of this thread let go, for the next ones. A few
// small ones are enough: a decision holds a few lines at a time.
constexpr std::size_t kSpareBuffers = 8;
constexpr std::size_t kMinSpareCapacity = 256;
constexpr std::size_t kMaxSpareCapacity = 16 * 1024;

// Released lines are queued this many at a time (a decision releases a few).
constexpr std::size_t kReleaseBatch = 16;

struct SpareBuffer {
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
};

struct SpareBuffers {
  SpareBuffer buffers[kSpareBuffers];
  std::size_t count = 0;
  ~SpareBuffers();
};

// True once the thread's spares are gone (thread exit): holders and tapes
// destroyed after that free their buffers.
thread_local bool tSparesGone = false;
thread_local SpareBuffers tSpares;

SpareBuffers::~SpareBuffers() { tSparesGone = true; }

SpareBuffers* Spares() { return tSparesGone ? nullptr : &tSpares; }

// What Log::Printf(level, "%s", text) logs: the text up to its first NUL.
std::string_view AsPrinted(std::string_view text) {
  const void* nul = std::memchr(text.data(), '\0', text.size());
  return nul ? text.substr(0, static_cast<std::size_t>(static_cast<const char*>(nul) - text.data())) : text;
}

using PackedLine = BaseLog::PackedTextHeader;

// Hands the packed lines of `records` to the log a batch at a time, as
// release() does line by line. REQUIRES: each of them would be written whole
// (none is below the threshold or has a NUL).
void ReleasePacked(Log& log, std::span<const char> records) {
  std::size_t at = 0;
  std::size_t batchStart = 0;
  std::size_t count = 0;
  while (at < records.size()) {
    PackedLine line;
    std::memcpy(&line, records.data() + at, sizeof(line));
    at += sizeof(line) + line.size;
    if (++count < kReleaseBatch) continue;
    log.EnqueuePackedTexts(records.subspan(batchStart, at - batchStart));
    batchStart = at;
    count = 0;
  }
  if (at > batchStart) log.EnqueuePackedTexts(records.subspan(batchStart, at - batchStart));
}

bool WrittenNow(HeldLogLines::Mode mode, LogLevel level) {
  switch (mode) {
    case HeldLogLines::Mode::kWriteAndKeep:
      return true;
    case HeldLogLines::Mode::kHoldDebug:
      return level != LogLevel::Debug;
    case HeldLogLines::Mode::kHoldAll:
      return false;
  }
  return true;
}

}  // namespace

HeldLogLines::LineRecords::LineRecords(LineRecords&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)), capacity_(std::exchange(other.capacity_, 0)) {}

HeldLogLines::LineRecords& HeldLogLines::LineRecords::operator=(LineRecords&& other) noexcept {
  if (&other != this) {
    recycle();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

HeldLogLines::LineRecords::~LineRecords() { recycle(); }

void HeldLogLines::LineRecords::reserve(std::size_t size) {
  if (size <= capacity_) return;
  if (size_ == 0 && capacity_ < kMinSpareCapacity) {
    if (SpareBuffers* spares = Spares(); spares && spares->count > 0) {
      SpareBuffer& spare = spares->buffers[--spares->count];
      data_ = std::move(spare.data);
      capacity_ = std::exchange(spare.capacity, 0);
      if (size <= capacity_) return;
    }
  }
  const std::size_t capacity = std::max({size, capacity_ * 2, kMinSpareCapacity});
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

void HeldLogLines::LineRecords::appendBytes(const void* header, std::size_t headerSize, std::string_view text) {
  reserve(size_ + headerSize + text.size());
  std::memcpy(data_.get() + size_, header, headerSize);
  if (!text.empty()) std::memcpy(data_.get() + size_ + headerSize, text.data(), text.size());
  size_ += headerSize + text.size();
}

void HeldLogLines::LineRecords::recycle() noexcept {
  if (capacity_ < kMinSpareCapacity || capacity_ > kMaxSpareCapacity) return;
  SpareBuffers* spares = Spares();
  if (!spares || spares->count == kSpareBuffers) return;
  SpareBuffer& spare = spares->buffers[spares->count++];
  spare.data = std::move(data_);
  spare.capacity = std::exchange(capacity_, 0);
  size_ = 0;
}

void HeldLogLines::keep(LogLevel level, std::string_view text) {
  // Lines formatted straight into the holder are closed with its own header.
  static_assert(sizeof(LineHeader) == sizeof(PackedLine) && offsetof(LineHeader, level) == offsetof(PackedLine, level) &&
                offsetof(LineHeader, size) == offsetof(PackedLine, size));
  lines_.append(PackedLine{static_cast<int32_t>(level), static_cast<uint32_t>(text.size())}, text);
  noteLine(level, std::memchr(text.data(), '\0', text.size()) != nullptr);
}

void HeldLogLines::discard() {
  lines_.clear();
  mostVerbose_ = INT32_MIN;
  nulKept_ = false;
}

HeldLogLines* HeldLogLines::KeepingOnly(LogLevel level) {
  const ThreadHolder& holder = tHolder;
  return holder.lines && !holder.tape && !WrittenNow(holder.mode, level) ? holder.lines : nullptr;
}

void HeldLogLines::release() {
  // Lines logged while these are written are kept anew (when this holder is
  // installed), not among those being written.
  const LineRecords lines = std::move(lines_);
  const int32_t mostVerbose = std::exchange(mostVerbose_, INT32_MIN);
  const bool nulKept = std::exchange(nulKept_, false);
  if (lines.empty()) return;
  Log& log = Log::GetSingleton();
  // With no holder or tape installed to admit them, the lines mostly go to
  // the log as they are kept.
  if (!tHolder.lines && !tHolder.tape && !nulKept && mostVerbose <= log.GetThreshold()) {
    ReleasePacked(log, lines.bytes());
    return;
  }
  // Each line is logged as Log::Printf would log it (past the threshold,
  // admitted by the holder and tape installed now), but handed to the log a
  // batch at a time, as if logged at one moment: one time stamp and one
  // hand-off to the writer for them all.
  std::array<BaseLog::LevelText, kReleaseBatch> batch;
  std::size_t count = 0;
  lines.forEach<PackedLine>([&](const PackedLine& line, std::string_view text) {
    const auto level = static_cast<LogLevel>(line.level);
    if (!Log::IsEnabled(level)) return;
    text = AsPrinted(text);
    if (!Admit(level, text)) return;
    batch[count++] = {line.level, text};
    if (count < batch.size()) return;
    log.EnqueueTexts(std::span(batch.data(), count));
    count = 0;
  });
  log.EnqueueTexts(std::span(batch.data(), count));
}

HeldLogLines* HeldLogLines::Current() { return tHolder.lines; }

bool HeldLogLines::Admit(LogLevel level, std::string_view text) {
  ThreadHolder& holder = tHolder;
  if (!holder.lines && !holder.tape) return true;
  if (holder.tape) {
    if (holder.foreign) holder.tape->replayable_ = false;
    holder.tape->add(Tape::Entry{level, static_cast<uint32_t>(text.size()), holder.mode, holder.outerHolder,
                                 holder.outerMode},
                     text);
  }
  if (!holder.lines) return true;
  holder.lines->keep(level, text);
  return WrittenNow(holder.mode, level);
}

HeldLogLines::Scope::Scope(HeldLogLines* lines, Mode mode)
    : saved_{tHolder.lines, tHolder.mode, tHolder.outerHolder, tHolder.outerMode, tHolder.foreign} {
  // A holder other than the one a tape began under cannot be named again
  // when the tape is replayed.
  const bool same = lines && lines == tHolder.lines && tHolder.outerHolder;
  if (lines && !same) tHolder.foreign = true;
  tHolder.outerHolder = same;
  tHolder.outerMode = false;
  tHolder.lines = lines;
  tHolder.mode = mode;
}

HeldLogLines::Scope::Scope(Mode mode)
    : saved_{tHolder.lines, tHolder.mode, tHolder.outerHolder, tHolder.outerMode, tHolder.foreign} {
  tHolder.outerMode = false;
  tHolder.mode = mode;
}

HeldLogLines::Scope::~Scope() {
  tHolder.lines = saved_.lines;
  tHolder.mode = saved_.mode;
  tHolder.outerHolder = saved_.outerHolder;
  tHolder.outerMode = saved_.outerMode;
  tHolder.foreign = saved_.foreign;
}

void HeldLogLines::Tape::add(const Entry& entry, std::string_view text) { entries_.append(entry, text); }

void HeldLogLines::Tape::replay() const {
  ThreadHolder& holder = tHolder;
  entries_.forEach<Entry>([&holder](const Entry& entry, std::string_view text) {
    if (holder.tape) {
      if (holder.foreign) holder.tape->replayable_ = false;
      holder.tape->add(entry, text);
    }
    HeldLogLines* lines = entry.outerHolder ? holder.lines : nullptr;
    const Mode mode = entry.outerMode ? holder.mode : entry.mode;
    bool written = true;
    if (lines) {
      lines->keep(entry.level, text);
      written = WrittenNow(mode, entry.level);
    }
    // Already kept where it belongs: written only.
    if (written && Log::IsEnabled(entry.level)) {
      Log::GetSingleton().EnqueueText(static_cast<int32_t>(entry.level), AsPrinted(text));
    }
  });
}

void HeldLogLines::MarkRecordingNotReplayable() {
  if (tHolder.tape) tHolder.tape->replayable_ = false;
}

HeldLogLines::Recording::Recording(Tape& tape)
    : savedTape_(tHolder.tape),
      savedOuterHolder_(tHolder.outerHolder),
      savedOuterMode_(tHolder.outerMode),
      savedForeign_(tHolder.foreign) {
  tHolder.tape = &tape;
  tHolder.outerHolder = true;
  tHolder.outerMode = true;
  tHolder.foreign = false;
}

HeldLogLines::Recording::~Recording() {
  tHolder.tape = savedTape_;
  tHolder.outerHolder = savedOuterHolder_;
  tHolder.outerMode = savedOuterMode_;
  tHolder.foreign = savedForeign_;
}

#include "foundation/logging/HeldLogLines.h"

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
  // A line logged again by Tape::replay, already kept where it belongs.
  bool replaying = false;
};

thread_local ThreadHolder tHolder;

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

void HeldLogLines::keep(LogLevel level, std::string_view text) {
  texts_.append(text);
  texts_.push_back('\0');
  lines_.push_back(Line{level, text.size()});
}

void HeldLogLines::release() {
  std::vector<Line> lines;
  std::string texts;
  lines.swap(lines_);
  texts.swap(texts_);
  std::size_t at = 0;
  for (const Line& line : lines) {
    Log::Printf(line.level, "%s", texts.data() + at);
    at += line.size + 1;
  }
}

HeldLogLines* HeldLogLines::Current() { return tHolder.lines; }

bool HeldLogLines::Admit(LogLevel level, std::string_view text) {
  ThreadHolder& holder = tHolder;
  if (!holder.lines && !holder.tape) return true;
  if (holder.replaying) return true;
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

void HeldLogLines::Tape::add(const Entry& entry, std::string_view text) {
  texts_.append(text);
  texts_.push_back('\0');
  entries_.push_back(entry);
}

void HeldLogLines::Tape::replay() const {
  ThreadHolder& holder = tHolder;
  std::size_t at = 0;
  for (const Entry& entry : entries_) {
    const std::string_view text(texts_.data() + at, entry.size);
    at += entry.size + 1;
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
    if (written) {
      holder.replaying = true;
      Log::Printf(entry.level, "%s", text.data());
      holder.replaying = false;
    }
  }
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

// Log lines a thread holds back to write them later, or never. While a
// holder is installed on a thread (Scope), every line the thread logs through
// Log (once past the level threshold) is also kept in it; by its mode the
// line is written now as well or only kept. release() writes the kept lines
// later, in order, as if they were logged then.
//
// For work done once whose lines may be wanted as if it ran again: the media
// decisions try each conversion target quietly and keep what the decision
// for the winner would have logged.
//
// Threading: a holder is used by one thread at a time; Scope installs it on
// the calling thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class LogLevel : int32_t;

class HeldLogLines {
 public:
  enum class Mode {
    kWriteAndKeep,  // lines are written now and kept
    kHoldDebug,     // DEBUG lines are only kept; the others written and kept
    kHoldAll,       // every line is only kept
  };

  HeldLogLines() = default;
  HeldLogLines(const HeldLogLines&) = delete;
  HeldLogLines& operator=(const HeldLogLines&) = delete;

  // Keeps a line without writing it.
  void keep(LogLevel level, std::string_view text);
  // Writes the kept lines through Log, oldest first, and forgets them.
  void release();
  void discard() {
    lines_.clear();
    texts_.clear();
  }
  bool empty() const { return lines_.empty(); }

  // The holder installed on the calling thread, or null.
  static HeldLogLines* Current();
  // Log's hook for every line past the threshold: keeps it in the holder
  // installed on the calling thread, if any; false when the line is not to
  // be written now.
  static bool Admit(LogLevel level, std::string_view text);

  // Installs `lines` on the calling thread with `mode` (another holder
  // installed there gets no lines until the scope ends); nullptr installs
  // none for the length of the scope. Ends on the thread that made it.
  class Scope {
   public:
    explicit Scope(HeldLogLines* lines, Mode mode = Mode::kWriteAndKeep);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    HeldLogLines* saved_;
    Mode savedMode_;
  };

 private:
  // The texts share one buffer, each followed by a NUL: keeping a line
  // rarely allocates.
  struct Line {
    LogLevel level;
    std::size_t size;
  };
  std::vector<Line> lines_;
  std::string texts_;
};

// Log lines a thread holds back to write them later, or never. While a
// holder is installed on a thread (Scope), every line the thread logs through
// Log (once past the level threshold) is also kept in it; by its mode the
// line is written now as well or only kept. release() writes the kept lines
// later, in order, as if they were logged then.
//
// For work done once whose lines may be wanted as if it ran again: the media
// decisions try each conversion target quietly and keep what the decision
// for the winner would have logged. A Tape goes further: it records how each
// line was logged (under the holder and mode installed when it began, or
// under a mode or holder a Scope put in their place), so that replay() can
// log the lines again as the same code would log them under whatever holder
// and mode are installed then.
//
// Threading: a holder or tape is used by one thread at a time; Scope and
// Recording act on the calling thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

enum class LogLevel : int32_t;

class HeldLogLines {
  // Records of a fixed-size header and a line's text, one after the other in
  // one byte buffer. A decision holds a few lines in several holders and
  // tapes: the buffer a holder or tape lets go waits on its thread for the
  // next one, so that keeping a line seldom allocates.
  class LineRecords {
   public:
    LineRecords() = default;
    LineRecords(LineRecords&& other) noexcept;
    LineRecords& operator=(LineRecords&& other) noexcept;
    ~LineRecords();

    template <typename Header>
    void append(const Header& header, std::string_view text) {
      appendBytes(&header, sizeof(Header), text);
    }
    // Calls visit(header, text) for each record, oldest first.
    template <typename Header, typename Visit>
    void forEach(Visit&& visit) const {
      std::size_t at = 0;
      while (at < size_) {
        Header header;
        std::memcpy(&header, data_.get() + at, sizeof(Header));
        at += sizeof(Header);
        const std::string_view text(data_.get() + at, header.size);
        at += header.size;
        visit(header, text);
      }
    }
    bool empty() const { return size_ == 0; }
    // The records, packed.
    std::span<const char> bytes() const { return {data_.get(), size_}; }
    // Forgets the records; the buffer stays.
    void clear() { size_ = 0; }
    // Room for a record of a `headerSize` header and at most `capacity`
    // bytes of text at the end, to be written in place; returns where the
    // text goes. closeRecord() keeps it, with `header` and the text's size.
    char* openRecord(std::size_t headerSize, std::size_t capacity) {
      const std::size_t start = size_;
      const std::size_t end = start + headerSize + capacity;
      if (end > capacity_) reserve(end);
      size_ = end;
      return data_.get() + start + headerSize;
    }
    template <typename Header>
    void closeRecord(std::size_t recordStart, const Header& header) {
      std::memcpy(data_.get() + recordStart, &header, sizeof(Header));
      size_ = recordStart + sizeof(Header) + header.size;
    }
    // Forgets an open record starting at `recordStart`.
    void dropRecord(std::size_t recordStart) { size_ = recordStart; }
    std::size_t size() const { return size_; }

   private:
    // Makes room for `size` bytes in all, taking a spare buffer for an empty
    // small one; the bytes past size() are left as they are.
    void reserve(std::size_t size);
    void appendBytes(const void* header, std::size_t headerSize, std::string_view text);
    // Hands the buffer to the thread's spares (when worth keeping).
    void recycle() noexcept;

    // Written in place without being cleared first (a line is formatted
    // into room for its longest form).
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
  };

 public:
  enum class Mode : uint8_t {
    kWriteAndKeep,  // lines are written now and kept
    kHoldDebug,     // DEBUG lines are only kept; the others written and kept
    kHoldAll,       // every line is only kept
  };

  HeldLogLines() = default;
  HeldLogLines(const HeldLogLines&) = delete;
  HeldLogLines& operator=(const HeldLogLines&) = delete;

  // Keeps a line without writing it.
  void keep(LogLevel level, std::string_view text);
  // Keeps the line that format(out, capacity, &nulWritten) writes in place,
  // when it returns the line's length; one of -1 keeps nothing. True when
  // kept. The format sets nulWritten when the line holds a NUL.
  template <typename Format>
  bool keepFormatted(LogLevel level, std::size_t capacity, Format&& format) {
    const std::size_t start = lines_.size();
    bool nulWritten = false;
    const int length = format(lines_.openRecord(kLineHeaderSize, capacity), capacity, &nulWritten);
    if (length < 0) {
      lines_.dropRecord(start);
      return false;
    }
    closeLine(start, level, static_cast<std::size_t>(length), nulWritten);
    return true;
  }
  // Log::Printf's short way for a line only kept: the holder installed on
  // the calling thread when it keeps a line of `level` without writing it
  // and no tape records it; null otherwise.
  static HeldLogLines* KeepingOnly(LogLevel level);
  // Writes the kept lines through Log, oldest first, and forgets them.
  void release();
  void discard();
  bool empty() const { return lines_.empty(); }

  // The holder installed on the calling thread, or null.
  static HeldLogLines* Current();
  // Log's hook for every line past the threshold: keeps it in the holder
  // installed on the calling thread, if any, and on the tape recording
  // there, if any; false when the line is not to be written now.
  static bool Admit(LogLevel level, std::string_view text);

  // Installs a holder on the calling thread for the length of the scope;
  // ends on the thread that made it.
  class Scope {
   public:
    // Installs `lines` with `mode` (another holder installed there gets no
    // lines until the scope ends); nullptr installs none.
    explicit Scope(HeldLogLines* lines, Mode mode = Mode::kWriteAndKeep);
    // Keeps the holder installed now (if any) and gives it `mode`.
    explicit Scope(Mode mode);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    struct Saved {
      HeldLogLines* lines;
      Mode mode;
      bool outerHolder;
      bool outerMode;
      bool foreign;
    };
    Saved saved_;
  };

  // The lines logged while a Recording was open, for logging them again.
  class Tape {
   public:
    Tape() = default;
    Tape(Tape&&) = default;
    Tape& operator=(Tape&&) = default;

    // Logs the recorded lines again, oldest first, each as it would be
    // logged now: a line logged under the holder and mode installed when the
    // recording began goes to the holder and mode installed now; one logged
    // under a Scope's mode keeps that mode; one logged with no holder is
    // written only. A Recording open now records them too.
    void replay() const;
    bool empty() const { return entries_.empty(); }
    // False when a line went to a holder other than the one installed when
    // the recording began: it cannot be logged again the same way.
    bool replayable() const { return replayable_; }

   private:
    friend class HeldLogLines;
    struct Entry {
      LogLevel level;
      uint32_t size;
      Mode mode;
      // Went to the holder installed when the recording began (none, if
      // none was).
      bool outerHolder;
      // Under the mode installed when the recording began.
      bool outerMode;
    };
    void add(const Entry& entry, std::string_view text);

    LineRecords entries_;
    bool replayable_ = true;
  };

  // Marks the tape recording on the calling thread, if any, as not
  // replayable: for lines whose text or route depends on more than the
  // holder and mode installed.
  static void MarkRecordingNotReplayable();

  // Records on `tape` every line the calling thread logs past the threshold
  // until it ends (inner recordings take over until they end).
  class Recording {
   public:
    explicit Recording(Tape& tape);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

   private:
    Tape* savedTape_;
    bool savedOuterHolder_;
    bool savedOuterMode_;
    bool savedForeign_;
  };

 private:
  // BaseLog::PackedTextHeader, which the log takes kept lines in (the header
  // includes little; HeldLogLines.cpp checks that the two agree).
  struct LineHeader {
    int32_t level;
    uint32_t size;
  };
  static constexpr std::size_t kLineHeaderSize = sizeof(LineHeader);
  void closeLine(std::size_t start, LogLevel level, std::size_t size, bool nulInText) {
    lines_.closeRecord(start, LineHeader{static_cast<int32_t>(level), static_cast<uint32_t>(size)});
    noteLine(level, nulInText);
  }
  // Notes a kept line for release()'s choice of way.
  void noteLine(LogLevel level, bool nulInText) {
    if (static_cast<int32_t>(level) > mostVerbose_) mostVerbose_ = static_cast<int32_t>(level);
    nulKept_ |= nulInText;
  }

  // Kept lines are packed as the log takes them (BaseLog::PackedTextHeader
  // and text), so that release() can hand them on in one piece.
  LineRecords lines_;
  // Of the kept lines: the highest (most verbose) level, and whether one
  // holds a NUL. release() hands them on in one piece when every one passes
  // the threshold whole, without looking at each.
  int32_t mostVerbose_ = INT32_MIN;
  bool nulKept_ = false;
};

// The logging engine behind Log: the level threshold, the queue, the writer
// thread "TMS Logger", the log file and its rotation. What differs per program
// (names, folders, preferences, the header, the masking) is left to the
// virtual operations a subclass provides.
//
// Threading: every public operation may be called from any thread. Each
// thread queues its lines in a queue of its own, which only the writer also
// touches (to take the lines), so threads that log at once do not wait for
// each other; the writer writes the lines of all threads in the order they
// were queued. Locks, in the order they may be taken: the init mutex
// (Initialize only), the write lock (recursive; one whole line, and
// switching the file), then whatever OnLogSent takes. The registry of
// queues, a queue's mutex and the control mutex are each held only briefly,
// with no other lock taken inside but these: the registry's or a queue's
// inside the control mutex (the writer, before it sleeps), a queue's inside
// the registry's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class LogItem;
struct BaseLogProducer;
struct LogStamp;

class BaseLog {
 public:
  virtual ~BaseLog();
  BaseLog(const BaseLog&) = delete;
  BaseLog& operator=(const BaseLog&) = delete;

  // Replaces secret.size() characters of `text` from `position` on with 'S'
  // (fewer when the text ends first).
  virtual void MaskSecret(std::string& text, std::size_t position, std::string_view secret) const;

  // The program name (the syslog ident).
  virtual std::string GetName() const = 0;
  // True when lines go to syslog instead of a file.
  virtual bool UseSyslog() const = 0;
  // Joins the events the logger follows; called once by Initialize.
  virtual void SubscribeToEvents() {}
  // Called for every line written (also when no file is open), after its
  // tokens are masked and before it is handed on; under the write lock.
  virtual void OnLogSent() {}
  // The folder of the log files. May throw when it cannot be created.
  virtual std::string GetLogDirectory() const = 0;
  // How many rotated files to keep (values below 1 keep one).
  virtual int GetNumLogFiles() const = 0;
  virtual std::string GetUserName() const = 0;
  // Logs the lines that head every log file; runs on the writer thread.
  virtual void WriteHeader() = 0;
  // Masks secrets in a line in place (its length cannot change).
  virtual void ScrubTokens(std::span<char> text) const = 0;
  // Writer thread only: closes the current file, rotates the previous files
  // (when a new file cycle starts) and opens <directory>/<name>.log afresh,
  // then writes the header. When the file cannot be opened (also when the
  // folder cannot be made), lines go nowhere and the writer tries again at
  // most every reopen interval.
  virtual void OpenLogFile();

  // First call only: opens syslog when used, stores the name, subscribes to
  // events (which applies the preferences) and starts the writer thread,
  // which the process's orderly stop ends last (ProcessStop.h).
  // THROWS: std::system_error "thread constructor failed".
  void Initialize(const std::string& name);

  // Has the writer write every queued line, then ends and joins it. Lines
  // logged from then on are written by the thread that logs them, after
  // the writer's last. Not on the writer thread. Idempotent.
  void StopWriter();

  // The name given to Initialize; empty before.
  std::string GetLogName() const;
  // <log directory>/<name>.log for index 0, else <log directory>/<name>.<index>.log.
  // May throw like GetLogDirectory.
  std::string GetLogFilePath(const std::string& name, std::size_t index) const;

  // The level threshold: a line passes when its level is at most this.
  // In line: every line logged reads it, most before any other work.
  int32_t GetThreshold() const { return threshold_.load(std::memory_order_relaxed); }
  // Raises the threshold to `level`; it is never lowered.
  void RaiseThreshold(int32_t level);
  // Sets the threshold to `level`, lower or higher: for a log whose level is
  // configured as a whole rather than raised by preferences. -1 passes nothing.
  void SetThreshold(int32_t level);
  // A file that reaches this many bytes is closed and a new one opened (with
  // rotation); 0 never rotates by size. The default is 10 MiB.
  void SetSizeLimit(uint64_t bytes);
  // Asks the writer to close the file and open it afresh (rotating first, as
  // at any new file), with the folder and path read again: for a log whose
  // file is reconfigured. Lines queued before the call may land in either
  // file. No effect before Initialize.
  void ReopenLogFile();
  // When on, each caller writes its own line under the write lock.
  void SetSynchronous(bool synchronous);

  // Applies the thread's level bump and log context to the item, then writes
  // it now (synchronous, or on the writer thread) or queues it. A thread with
  // much queued waits (up to some tens of milliseconds) for the writer to
  // take it; no line is ever dropped for want of room.
  void Enqueue(std::shared_ptr<LogItem> item);
  // The same for a line logged now by the calling thread; the text is copied.
  void EnqueueText(int32_t level, std::string_view text);
  // A line for EnqueueTexts.
  struct LevelText {
    int32_t level;
    std::string_view text;
  };
  // EnqueueText for lines logged now by the calling thread, in order, handed
  // on together: they share one time stamp.
  void EnqueueTexts(std::span<const LevelText> lines);
  // A line of EnqueuePackedTexts: this header, then `size` bytes of text.
  struct PackedTextHeader {
    int32_t level;
    uint32_t size;
  };
  // EnqueueTexts for lines packed one after another in `records`: the
  // thread queues them as one record, copied in one piece, and the writer
  // takes them apart.
  void EnqueuePackedTexts(std::span<const char> records);
  // Writes one line to syslog or the open file. A line logged by a thread
  // that is already writing one is dropped.
  void WriteItem(LogItem& item);
  // Waits until the queue is empty and the writer idle. Returns at once when
  // no writer runs (yet or any more), on the writer thread, and on a thread
  // writing a line.
  void Drain();
  bool IsWriterThread() const;

  // Test-only seams.
  using SyslogWriter = void (*)(int priority, const char* text);
  void SetSizeLimitForTesting(uint64_t bytes);
  void SetReopenIntervalForTesting(std::chrono::milliseconds interval);
  // nullptr puts syslog(3) back.
  void SetSyslogWriterForTesting(SyslogWriter writer);
  // The bytes held by the buffers of queued lines, of every log.
  static std::size_t QueuedLineBufferBytesForTesting();
  // How many times a buffer of queued lines, of any log, has taken larger
  // storage (copying what it held).
  static uint64_t QueuedLineBufferGrowthsForTesting();
  // The storage of the writer's output buffer, in bytes.
  std::size_t OutputBufferCapacityForTesting() const;
  // How many times a logging thread has woken the writer while it waited out
  // its batch interval (not while it slept for want of lines).
  uint64_t EarlyWriterWakesForTesting() const;

 protected:
  BaseLog();

  // The level name written in a line; LogLevelName by default.
  virtual const char* LevelName(int32_t level) const;
  // The calling thread's level bump applied by Enqueue; GetThreadLogLevel()
  // by default. A log with levels of its own returns 0.
  virtual int32_t ThreadLevelBump() const;
  // The path of the current file: <directory>/<name>.log by default.
  virtual std::string CurrentLogFilePath(const std::string& directory, const std::string& name) const;
  // Writer thread, before a new file cycle is opened: keeps `numFiles`
  // numbered predecessors by default (<name>.1.log is the newest); the
  // storage of the one removed goes back over the next batches.
  virtual void RotateLogFiles(const std::string& directory, const std::string& name, int numFiles);

 private:
  struct State;

  enum class Waiting { kNone, kSome, kMany };
  struct LinesQueued {
    Waiting waiting = Waiting::kNone;
    std::size_t most = 0;  // the bytes of the longest queue
  };

  void ThreadMain();
  // The calling thread's queue for this log.
  BaseLogProducer& ThreadProducer();
  // Wakes a writer that sleeps or waits out its batch interval.
  void WakeWriter();
  // Makes every queue, also those made later, hand its lines to the caller.
  void CloseProducers();
  // Writer thread (or a stop without one): the queues, copied when they change.
  const std::vector<std::shared_ptr<BaseLogProducer>>& CurrentProducers();
  // Writer thread: whether lines wait to be written, and many of them.
  LinesQueued LinesWaiting();
  // Writer thread: takes every queued line, writes those queued before
  // `before` (monotonic nanoseconds), oldest first, and keeps the rest for
  // the next batch; returns the order of the oldest line kept (all ones
  // when none). With `closing`, the queues take no more lines.
  uint64_t WriteQueuedLines(uint64_t before, bool closing);
  // Writer thread: drops the queues of ended threads that hold no lines.
  void ForgetEndedProducers();
  // Hands the formatted lines to the file; under the write lock.
  void WriteOutput();
  // Enqueue's work for a line stamped by its caller.
  void EnqueueStamped(int32_t level, const LogStamp& stamp, std::string_view text);
  // The same for lines that share their stamp (in `packed` when that is not
  // empty).
  void EnqueueStampedLines(const LogStamp& stamp, std::span<const LevelText> lines, std::span<const char> packed = {});
  // Queues the lines `prefix` + text, each at its level lifted to the
  // thread's `bump` (dropped when that does not pass), or writes them now
  // (synchronous, on the writer thread, or once the writer has been stopped).
  // Non-empty `packed` holds the lines instead of `lines`, none of them below
  // `bump` (see EnqueuePackedTexts).
  void EnqueueLines(const LogStamp& stamp, int32_t bump, std::string_view prefix, std::span<const LevelText> lines,
                    std::span<const char> packed = {});
  void WriteNow(int32_t level, const LogStamp& stamp, std::string_view prefix, std::string_view text);
  // WriteItem, with the file flushed only when `flush` is set (else the line
  // may wait in the output buffer until FlushFile). True when the file has
  // reached its size limit.
  bool WriteLine(LogItem& item, bool flush);
  // Writer thread, under the write lock: WriteLine(item, false) for the line
  // `context` + `text` of `producer`'s queue, formatted and masked straight
  // in the output buffer.
  bool WriteQueuedLine(BaseLogProducer& producer, int32_t level, const LogStamp& stamp, std::string_view context,
                       std::string_view text);
  // WriteQueuedLine's way for a batch to syslog or without an open file: the
  // line as an item through WriteLine.
  bool WriteQueuedLineAsItem(int32_t level, const LogStamp& stamp, std::string_view context, std::string_view text);
  // Appends the line `prefix` pieces + `text` (+ a newline unless it ends in
  // one) to the output buffer, under the write lock; returns where its copy
  // of `text` starts.
  char* AppendLine(std::span<const std::string_view> prefix, std::string_view text);
  // After a line was appended: hands the output to the file when `flush` is
  // set or it has grown large. True when the file has reached its size limit.
  bool LineAppended(bool flush);
  // Writes the output buffer and flushes the open file, if any.
  void FlushFile();
  bool ReopenPending() const;

  const std::unique_ptr<State> state_;
  // INFO: lines of every level but DEBUG and VERBOSE pass.
  static constexpr int32_t kInitialThreshold = 2;
  // Written only when the preferences change; read for every line.
  std::atomic<int32_t> threshold_{kInitialThreshold};
};

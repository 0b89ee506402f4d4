#include "foundation/logging/BaseLog.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <syslog.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/files/Files.h"
#include "foundation/logging/GradualFileRemoval.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/LogBatchPace.h"
#include "foundation/logging/LogContext.h"
#include "foundation/logging/LogItem.h"
#include "foundation/threads/ProcessStop.h"

namespace {

constexpr uint64_t kSizeLimit = 10485760;
constexpr std::chrono::milliseconds kReopenInterval{5000};

// Set while the thread is inside WriteItem: a line it logs meanwhile (for
// example from an OnLogSent handler) is dropped instead of recursing.
thread_local bool tWritingItem = false;
// The state of the log whose writer runs on this thread, if any.
thread_local const void* tWriterOf = nullptr;

void WriteToSyslog(int priority, const char* text) { ::syslog(priority, "%s", text); }

int SyslogPriority(int32_t level) {
  switch (level) {
    case 0:
      return LOG_ERR;
    case 1:
      return LOG_WARNING;
    case 2:
      return LOG_INFO;
    default:
      return LOG_DEBUG;
  }
}

// A queued line is packed into its thread's buffer as this header followed by
// its text: queuing a line takes no allocation of its own. `order` is the
// monotonic clock when the line was queued: the writer writes the lines of
// all threads in that order.
struct QueuedLine {
  int32_t level;
  std::size_t size;
  uint64_t order;
  LogStamp stamp;
};

// The level of a QueuedLine that holds a run of lines sharing its order and
// stamp: a uint32_t size and the bytes of a context prefix written before
// each line, then the lines as BaseLog::PackedTextHeader and text.
constexpr int32_t kRunOfLines = INT32_MIN;

// Calls visit(level, text) for each line packed in `records`.
template <typename Visit>
void ForEachPackedText(std::span<const char> records, Visit&& visit) {
  std::size_t at = 0;
  while (at < records.size()) {
    BaseLog::PackedTextHeader header;
    std::memcpy(&header, records.data() + at, sizeof(header));
    at += sizeof(header);
    visit(header.level, std::string_view(records.data() + at, header.size));
    at += header.size;
  }
}

uint64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

std::atomic<uint64_t> gNextLogId{1};

// The bytes held by the queued-line buffers of every log, and how often one
// grew, for tests.
std::atomic<std::size_t> gQueuedLineBufferBytes{0};
std::atomic<uint64_t> gQueuedLineBufferGrowths{0};

}  // namespace

// " [<thread>] " of a line.
std::string_view ThreadText(pthread_t thread, char (&text)[32]) {
  char* end = text;
  *end++ = ' ';
  *end++ = '[';
  end = std::to_chars(end, text + sizeof(text) - 2, thread).ptr;
  *end++ = ']';
  *end++ = ' ';
  return {text, static_cast<std::size_t>(end - text)};
}

// What precedes the text in a line, "<timestamp> [<thread>] <LEVEL> - ",
// kept for the next lines of the same thread, level and millisecond.
struct LinePrefix {
  std::string text;
  int64_t seconds = 0;
  int32_t milliseconds = -1;
  int32_t level = 0;
  pthread_t thread{};
  // Where the three digits of the milliseconds are in `text`; npos when the
  // timestamp has no such digits.
  std::size_t millisecondsAt = std::string::npos;

  bool Matches(int32_t lineLevel, const LogStamp& stamp) const {
    return milliseconds == stamp.milliseconds && seconds == stamp.seconds && level == lineLevel &&
           pthread_equal(thread, stamp.thread);
  }
};

// Packed QueuedLine records one after another. Outside the anonymous
// namespace: BaseLog::State, declared in the header, holds them.
class BaseLogQueuedLines {
 public:
  BaseLogQueuedLines() = default;
  BaseLogQueuedLines(const BaseLogQueuedLines&) = delete;
  BaseLogQueuedLines& operator=(const BaseLogQueuedLines&) = delete;
  ~BaseLogQueuedLines() { gQueuedLineBufferBytes.fetch_sub(capacity_, std::memory_order_relaxed); }
  void append(int32_t level, uint64_t order, const LogStamp& stamp, std::string_view prefix, std::string_view text) {
    const std::size_t textSize = prefix.size() + text.size();
    const std::size_t end = size_ + sizeof(QueuedLine) + textSize;
    if (end > capacity_) grow(end);
    char* at = data_.get() + size_;
    const QueuedLine line{level, textSize, order, stamp};
    std::memcpy(at, &line, sizeof(line));
    at += sizeof(line);
    if (!prefix.empty()) std::memcpy(at, prefix.data(), prefix.size());
    if (!text.empty()) std::memcpy(at + prefix.size(), text.data(), text.size());
    size_ = end;
  }
  // Appends the lines packed in `records`, each written after `prefix`, as
  // one record.
  void appendRun(uint64_t order, const LogStamp& stamp, std::string_view prefix, std::span<const char> records) {
    const auto prefixSize = static_cast<uint32_t>(prefix.size());
    const std::size_t runSize = sizeof(prefixSize) + prefix.size() + records.size();
    const std::size_t end = size_ + sizeof(QueuedLine) + runSize;
    if (end > capacity_) grow(end);
    char* at = data_.get() + size_;
    const QueuedLine line{kRunOfLines, runSize, order, stamp};
    std::memcpy(at, &line, sizeof(line));
    at += sizeof(line);
    std::memcpy(at, &prefixSize, sizeof(prefixSize));
    at += sizeof(prefixSize);
    if (!prefix.empty()) std::memcpy(at, prefix.data(), prefix.size());
    std::memcpy(at + prefix.size(), records.data(), records.size());
    size_ = end;
  }
  // Appends the lines of `other`, in order.
  void appendAll(const BaseLogQueuedLines& other) {
    if (other.size_ == 0) return;
    if (size_ + other.size_ > capacity_) grow(size_ + other.size_);
    std::memcpy(data_.get() + size_, other.data_.get(), other.size_);
    size_ += other.size_;
  }

  // The order of the line at byte `at` (a line's start, below size()).
  uint64_t orderAt(std::size_t at) const {
    QueuedLine line;
    std::memcpy(&line, data_.get() + at, sizeof(line));
    return line.order;
  }
  // Calls visit(level, stamp, prefix, text) for the line at byte `at`, or
  // for each line of the run there, in order; returns where the next record
  // starts.
  template <typename Visit>
  std::size_t visitAt(std::size_t at, Visit&& visit) const {
    QueuedLine line;
    std::memcpy(&line, data_.get() + at, sizeof(line));
    at += sizeof(line);
    const char* const body = data_.get() + at;
    if (line.level != kRunOfLines) {
      visit(line.level, line.stamp, std::string_view(), std::string_view(body, line.size));
      return at + line.size;
    }
    uint32_t prefixSize;
    std::memcpy(&prefixSize, body, sizeof(prefixSize));
    const std::string_view prefix(body + sizeof(prefixSize), prefixSize);
    const std::size_t recordsAt = sizeof(prefixSize) + prefixSize;
    ForEachPackedText(std::span(body + recordsAt, line.size - recordsAt),
                      [&](int32_t level, std::string_view text) { visit(level, line.stamp, prefix, text); });
    return at + line.size;
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Makes room for `bytes` in all; REQUIRES: empty.
  void reserve(std::size_t bytes) {
    if (bytes > capacity_) grow(bytes);
  }
  // Forgets the lines; keeps the storage unless it is larger than `keep`.
  void clear(std::size_t keep) {
    size_ = 0;
    if (capacity_ > keep) {
      gQueuedLineBufferBytes.fetch_sub(capacity_, std::memory_order_relaxed);
      data_.reset();
      capacity_ = 0;
    }
  }
  // Forgets the first `bytes` (whole lines).
  void dropFront(std::size_t bytes) {
    if (bytes >= size_) {
      size_ = 0;
      return;
    }
    std::memmove(data_.get(), data_.get() + bytes, size_ - bytes);
    size_ -= bytes;
  }
  void swap(BaseLogQueuedLines& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  void grow(std::size_t needed) {
    // Past a few kilobytes the lines come fast (a burst, or a thread logging
    // steadily whose storage the writer let go): grown fourfold, the buffer
    // reaches the size of a batch (some tens of kilobytes, see
    // kEarlyWakeBytes) in two steps instead of four, each a copy of what it
    // holds. The backlog bounds what it grows to either way.
    const std::size_t factor = capacity_ >= (std::size_t{4} << 10) ? 4 : 2;
    const std::size_t capacity = std::max({needed, capacity_ * factor, std::size_t{1024}});
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    gQueuedLineBufferBytes.fetch_add(capacity - capacity_, std::memory_order_relaxed);
    gQueuedLineBufferGrowths.fetch_add(1, std::memory_order_relaxed);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The lines one thread has queued for one log. The thread appends under its
// own mutex, which only the writer also takes (to take the lines), so
// threads that log at once never wait for each other.
struct alignas(64) BaseLogProducer {
  std::mutex mutex;
  // Signalled when the writer takes the lines, for a thread waiting for room.
  std::condition_variable taken;
  BaseLogQueuedLines lines;     // guarded by mutex
  bool closed = false;          // guarded by mutex: the writer has stopped; write directly
  bool waitingForRoom = false;  // guarded by mutex
  // lines.size(), for the writer to see lines without taking the mutex
  // (but for going to sleep, when it takes it).
  std::atomic<std::size_t> queuedBytes{0};
  // The thread has ended: it queues nothing more here.
  std::atomic<bool> threadEnded{false};

  // Writer thread only (on a cache line of its own): lines taken and not
  // yet written, and how far they are written.
  alignas(64) BaseLogQueuedLines pending;
  std::size_t written = 0;
  // The prefix of the line last written from here.
  LinePrefix prefix;
  // The thread logs steadily: its storage is kept large (KeepOrFreeStorage).
  bool streaming = false;
  // ... though it was found quiet after its last lines were written (at
  // quietSince): its storage goes back once it stays quiet for
  // kQuietRelease.
  bool quiet = false;
  std::chrono::steady_clock::time_point quietSince;
};

namespace {

// The calling thread's queues, one per log it has logged to. Past its end
// (other thread-local objects may log while they are destroyed) and past
// kThreadLogs logs, lines go to the log's shared queue.
struct ThreadProducers {
  static constexpr std::size_t kThreadLogs = 4;
  struct Entry {
    uint64_t logId = 0;
    std::shared_ptr<BaseLogProducer> producer;
  };
  std::array<Entry, kThreadLogs> entries;

  ~ThreadProducers();
};

thread_local bool tProducersGone = false;
thread_local ThreadProducers tProducers;
// The queue this thread used last, and its log; plain values, so reading
// them costs no check whether tProducers is made yet.
thread_local uint64_t tLastLogId = 0;
thread_local BaseLogProducer* tLastProducer = nullptr;

ThreadProducers::~ThreadProducers() {
  tProducersGone = true;
  tLastLogId = 0;
  tLastProducer = nullptr;
  for (Entry& entry : entries) {
    if (entry.producer) entry.producer->threadEnded.store(true);
  }
}

// After a taken batch the writer keeps a thread's buffers up to this size
// (two a thread: the one it queues into and the one being written). Larger
// ones, grown while the writer was late, are freed: kept, every thread that
// ever logged a burst would hold its largest backlog for good, and with
// a hundred threads that is megabytes held for nothing. Freed, the memory
// goes back to the allocator for any use.
constexpr std::size_t kKeptBytes = std::size_t{4} << 10;
// ... but up to this size for a thread that logs steadily (KeepOrFreeStorage).
constexpr std::size_t kStreamingKeptBytes = std::size_t{64} << 10;
// A thread that logs steadily keeps that storage until it has logged nothing
// for this long. A thread answering requests pauses between its bursts of
// lines (it writes its answer, waits for the next request, or waits for a
// core when threads outnumber cores) for some milliseconds at a time: given
// back after one batch interval, its two buffers were taken again from 1 KB
// up, a handful of growths and copies each, for nearly every request, and
// the allocator trimmed and refilled its heap for them.
constexpr std::chrono::milliseconds kQuietRelease{50};
// The formatted lines are handed to the file in writes of about this size.
constexpr std::size_t kOutputBytes = std::size_t{64} << 10;
// The writer's one output buffer is kept up to this size (it holds a little
// more than kOutputBytes when written): freed and taken anew at every write,
// it would shrink and grow the writer's arena, and each shrink interrupts
// every core the program runs on to flush their address caches. Only a
// buffer a very long line made larger goes back.
constexpr std::size_t kKeptOutputBytes = 2 * kOutputBytes;
// A thread that has this much queued waits (briefly) for the writer to take
// it: the backlog, and with it the memory, stays bounded when lines come
// faster than the file takes them. The wait is bounded in time so that a
// writer held up by a lock the waiting thread holds (settings read by the
// header) delays the thread but never blocks it.
constexpr std::size_t kThreadBacklogBytes = std::size_t{48} << 10;
constexpr std::chrono::milliseconds kRoomWait{50};
// Before it sleeps for room, the thread offers its core to the writer this
// long: the writer mostly takes the lines within that time, often on this
// very core, and a thread that slept would then cost it a wake-up (an
// interrupt to another core) and come back later than that.
constexpr std::chrono::microseconds kRoomYield{200};

// After a batch the writer waits up to this long for more lines before it
// takes the next, without being woken per line: under a steady stream of
// lines the callers pay no wake-up at all, and each line still reaches the
// file within about this time. Only when the writer finds nothing queued at
// the end of the wait does it sleep until the next line wakes it.
constexpr std::chrono::milliseconds kBatchInterval{2};
// A caller wakes a writer that is waiting out the interval once this much is
// queued by its thread, before the thread reaches kThreadBacklogBytes and
// waits for room. Each such wake costs the logging thread a system call and
// an interrupt to the writer's core (in a virtual machine, tens of
// microseconds): a thread that logs faster than the writer's wait expects
// (a Browse page at DEBUG queues about a megabyte) pays one per this many
// bytes until the wait is shortened, so the mark sits close to the backlog
// rather than at a few lines.
constexpr std::size_t kEarlyWakeBytes = std::size_t{32} << 10;
static_assert(kEarlyWakeBytes < kThreadBacklogBytes);
// The wait between batches follows the pace of the lines, from 100
// microseconds up to kBatchInterval: a thread logging fast (a Browse at
// DEBUG, a megabyte in some milliseconds) then stays below kEarlyWakeBytes
// and pays no wake at all; the writer comes by its own timer, on its own
// core. A writer that lacks a core (its waits end 200 microseconds late or
// more) keeps kBatchInterval.
constexpr LogBatchPace kBatchPace{std::chrono::microseconds(100), kBatchInterval, kEarlyWakeBytes * 3 / 4,
                                  std::chrono::microseconds(200)};

// The oldest log file, removed at a rotation, gives its storage back this
// much after each batch, and piece after piece while no line waits: all at
// once, a full file's pages took the writer milliseconds, long enough for a
// thread logging at full speed to fill its backlog and wait.
constexpr uint64_t kRemovalStepBytes = uint64_t{1} << 20;

// Writer thread: whether any queue holds lines, each looked at under its
// mutex.
bool AnyLineWaiting(const std::vector<std::shared_ptr<BaseLogProducer>>& producers) {
  for (const auto& producer : producers) {
    if (producer->written < producer->pending.size()) return true;
    const std::lock_guard lock(producer->mutex);
    if (!producer->lines.empty()) return true;
  }
  return false;
}

// Writer thread, once every line of `producer.pending` is written. A thread
// that filled more than kKeptBytes in a batch logs steadily: the written
// storage stays (or is made) as large as what it filled, up to
// kStreamingKeptBytes, and the next take hands it over, so that its queue
// does not grow afresh every batch, copying what it holds at each step.
// Found with nothing queued since the take, such a thread may only have
// waited for a core (more threads than cores, or the writer's own): it is
// marked quiet, and its storage goes back only once it stays quiet for
// kQuietRelease, or when the writer completes a drain. Returns true when it
// marked the thread quiet.
bool KeepOrFreeStorage(BaseLogProducer& producer, std::chrono::steady_clock::time_point now) {
  BaseLogQueuedLines& spent = producer.pending;
  const std::size_t filled = spent.size();
  const bool queuedAgain = producer.queuedBytes.load(std::memory_order_relaxed) != 0;
  if (producer.streaming || filled > kKeptBytes) {
    spent.clear(kStreamingKeptBytes);
    spent.reserve(std::min(filled, kStreamingKeptBytes));
    producer.streaming = true;
    producer.quiet = !queuedAgain;
    if (producer.quiet) producer.quietSince = now;
    return producer.quiet;
  }
  spent.clear(kKeptBytes);
  return false;
}

// Writer thread, for a thread marked quiet whose taken lines are all written:
// both of its buffers go back to kKeptBytes (the one it queues into only
// when it holds no line). REQUIRES: producer.mutex held.
void ReleaseStorageLocked(BaseLogProducer& producer) {
  producer.pending.clear(kKeptBytes);
  if (producer.lines.empty()) producer.lines.clear(kKeptBytes);
  producer.streaming = false;
  producer.quiet = false;
}

// ReleaseStorageLocked, taking the mutex; false when lines wait to be
// written.
bool ReleaseStorage(BaseLogProducer& producer) {
  if (!producer.pending.empty()) return false;
  const std::lock_guard lock(producer.mutex);
  ReleaseStorageLocked(producer);
  return true;
}

bool QuietLongEnough(const BaseLogProducer& producer, std::chrono::steady_clock::time_point now) {
  return now - producer.quietSince >= kQuietRelease;
}

// Writer thread: ReleaseStorage for every thread marked quiet (by `now`
// for kQuietRelease or longer; all of them by default); true when some
// stay so (their lines wait, or they have not been quiet long enough).
bool ReleaseQuietStorage(const std::vector<std::shared_ptr<BaseLogProducer>>& producers,
                         std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point::max()) {
  bool kept = false;
  for (const auto& producer : producers) {
    if (!producer->quiet) continue;
    if (!QuietLongEnough(*producer, now) || !ReleaseStorage(*producer)) kept = true;
  }
  return kept;
}

// Writer thread: when the first of the threads marked quiet has been so for
// kQuietRelease (`now` when none is).
std::chrono::steady_clock::time_point QuietReleaseDue(const std::vector<std::shared_ptr<BaseLogProducer>>& producers,
                                                      std::chrono::steady_clock::time_point now) {
  auto due = std::chrono::steady_clock::time_point::max();
  for (const auto& producer : producers) {
    if (producer->quiet) due = std::min(due, producer->quietSince + kQuietRelease);
  }
  return due == std::chrono::steady_clock::time_point::max() ? now : due;
}

std::string JoinLogFilePath(const std::string& directory, const std::string& name, std::size_t index) {
  return index == 0 ? fmt::format("{}/{}.log", directory, name) : fmt::format("{}/{}.{}.log", directory, name, index);
}

}  // namespace

struct BaseLog::State {
  mutable std::mutex initMutex;
  bool initialized = false;  // guarded by initMutex
  std::string name;          // guarded by initMutex
  std::string syslogIdent;   // kept alive for openlog(3); set once

  // Read by every caller for every line: kept off the cache lines that the
  // writer and the queue's callers write for every line.
  alignas(64) std::atomic<bool> synchronous{false};

  alignas(64) std::recursive_mutex writeLock;
  UniqueFile file;            // guarded by writeLock
  uint64_t bytesWritten = 0;  // guarded by writeLock
  // Formatted lines not yet handed to the file; guarded by writeLock.
  fmt::memory_buffer output;

  // Read by every caller for every line, written by the writer only when it
  // goes to sleep or wakes.
  alignas(64) const uint64_t id = gNextLogId.fetch_add(1);
  // The writer sleeps until a line is queued: the caller that sees this
  // wakes it.
  std::atomic<bool> writerSleeping{false};
  // The writer waits out the batch interval: only a thread's queue past
  // kEarlyWakeBytes wakes it.
  std::atomic<bool> writerBatching{false};
  // Bumped whenever `producers` changes.
  std::atomic<uint64_t> producersVersion{0};

  alignas(64) std::mutex producersMutex;
  std::vector<std::shared_ptr<BaseLogProducer>> producers;  // guarded by producersMutex
  bool producersClosed = false;                              // guarded by producersMutex
  // For lines of threads without a queue of their own.
  const std::shared_ptr<BaseLogProducer> sharedProducer = std::make_shared<BaseLogProducer>();

  alignas(64) std::mutex controlMutex;
  std::condition_variable work;
  std::condition_variable drained;
  // Drain requests: the writer completes a request once every line queued
  // before the request is written.
  uint64_t drainRequested = 0;   // guarded by controlMutex
  uint64_t drainCompleted = 0;   // guarded by controlMutex
  uint64_t drainOrder = 0;       // the latest request's order; guarded by controlMutex
  bool stopRequested = false;    // guarded by controlMutex
  bool writerEnded = false;      // guarded by controlMutex
  std::thread writer;            // started by Initialize, joined by StopWriter

  std::atomic<bool> writerStarted{false};

  // Writer thread only.
  std::vector<std::shared_ptr<BaseLogProducer>> writerProducers;  // a copy of `producers`
  uint64_t writerProducersVersion = ~uint64_t{0};
  LogItem writerLine{0, LogStamp{}, std::string()};  // the line being written
  bool rotationPending = true;  // the next open starts a new file cycle
  bool quietStorageKept = false;  // some queue is marked quiet (KeepOrFreeStorage)
  bool batchToSyslog = false;   // UseSyslog() when the current batch began
  bool openFailed = false;
  std::chrono::steady_clock::time_point nextOpenAttempt;
  // The oldest file of the last rotation, on its way out.
  GradualFileRemoval removal;

  std::atomic<bool> reopenRequested{false};
  std::atomic<uint64_t> sizeLimit{kSizeLimit};
  std::atomic<std::chrono::milliseconds::rep> reopenIntervalMs{kReopenInterval.count()};
  std::atomic<SyslogWriter> syslogWriter{&WriteToSyslog};
  // Callers that woke the writer while it waited out its batch interval,
  // for tests.
  std::atomic<uint64_t> earlyWakes{0};
};

BaseLog::BaseLog() : state_(std::make_unique<State>()) {
  static_assert(kInitialThreshold == static_cast<int32_t>(LogLevel::Info));
  state_->producers.push_back(state_->sharedProducer);
}

BaseLog::~BaseLog() {
  // The one logger is never destroyed; a writer still running here would
  // call into the destroyed subclass, so it is left to end with the process.
  if (state_->writer.joinable()) state_->writer.detach();
}

void BaseLog::MaskSecret(std::string& text, std::size_t position, std::string_view secret) const {
  if (position >= text.size()) return;
  text.replace(position, std::min(secret.size(), text.size() - position), std::min(secret.size(), text.size() - position), 'S');
}

void BaseLog::Initialize(const std::string& name) {
  State& s = *state_;
  {
    const std::lock_guard lock(s.initMutex);
    if (s.initialized) return;
    s.initialized = true;
    if (UseSyslog()) {
      s.syslogIdent = GetName();
      ::openlog(s.syslogIdent.c_str(), 0, LOG_USER);
    }
    s.name = name;
    SubscribeToEvents();

    s.writerStarted = true;
    try {
      s.writer = std::thread(&BaseLog::ThreadMain, this);
    } catch (const std::system_error& e) {
      s.writerStarted = false;
      throw std::system_error(e.code(), "thread constructor failed");
    }
  }
  // Outside the init mutex: registered after the process has stopped, the
  // step runs at once, and the writer it joins takes that mutex to open the
  // file.
  RegisterProcessStop(ProcessStopStage::kLogger, [this] { StopWriter(); });
}

void BaseLog::StopWriter() {
  State& s = *state_;
  if (IsWriterThread()) return;
  {
    const std::lock_guard lock(s.controlMutex);
    if (s.stopRequested) return;
    s.stopRequested = true;
  }
  s.work.notify_all();
  if (s.writer.joinable()) {
    s.writer.join();
    return;
  }
  // No writer ever ran: later lines are written by their callers at once.
  CloseProducers();
}

std::string BaseLog::GetLogName() const {
  const std::lock_guard lock(state_->initMutex);
  return state_->name;
}

std::string BaseLog::GetLogFilePath(const std::string& name, std::size_t index) const {
  return JoinLogFilePath(GetLogDirectory(), name, index);
}

void BaseLog::RaiseThreshold(int32_t level) {
  int32_t current = threshold_.load();
  while (current < level && !threshold_.compare_exchange_weak(current, level)) {
  }
}

void BaseLog::SetThreshold(int32_t level) { threshold_.store(level); }

void BaseLog::SetSizeLimit(uint64_t bytes) { state_->sizeLimit = bytes; }

void BaseLog::ReopenLogFile() {
  State& s = *state_;
  if (!s.writerStarted.load()) return;
  {
    // Set under the control mutex so the writer cannot miss it between its
    // check and its wait. A Drain after this waits for the reopen too: the
    // writer reopens before it writes the lines that complete the drain.
    const std::lock_guard lock(s.controlMutex);
    s.reopenRequested = true;
  }
  s.work.notify_one();
}

const char* BaseLog::LevelName(int32_t level) const { return LogLevelName(level); }

int32_t BaseLog::ThreadLevelBump() const { return GetThreadLogLevel(); }

std::string BaseLog::CurrentLogFilePath(const std::string& directory, const std::string& name) const {
  return JoinLogFilePath(directory, name, 0);
}

void BaseLog::SetSynchronous(bool synchronous) { state_->synchronous.exchange(synchronous); }

bool BaseLog::IsWriterThread() const { return tWriterOf == state_.get(); }

void BaseLog::Enqueue(std::shared_ptr<LogItem> item) { EnqueueStamped(item->level(), item->stamp(), item->text()); }

void BaseLog::EnqueueText(int32_t level, std::string_view text) { EnqueueStamped(level, LogStamp::Now(), text); }

void BaseLog::EnqueueTexts(std::span<const LevelText> lines) {
  if (!lines.empty()) EnqueueStampedLines(LogStamp::Now(), lines);
}

void BaseLog::EnqueueStamped(int32_t level, const LogStamp& stamp, std::string_view text) {
  const LevelText line{level, text};
  EnqueueStampedLines(stamp, std::span(&line, 1));
}

void BaseLog::EnqueuePackedTexts(std::span<const char> records) {
  if (records.empty()) return;
  const LogStamp stamp = LogStamp::Now();
  const int32_t bump = ThreadLevelBump();
  bool lifted = false;
  ForEachPackedText(records, [&lifted, bump](int32_t level, std::string_view) { lifted |= level < bump; });
  if (!lifted) {
    EnqueueStampedLines(stamp, {}, records);
    return;
  }
  // Lines the thread's bump lifts take the path of single lines.
  std::array<LevelText, 16> batch;
  std::size_t count = 0;
  ForEachPackedText(records, [&](int32_t level, std::string_view text) {
    batch[count++] = {level, text};
    if (count < batch.size()) return;
    EnqueueStampedLines(stamp, batch);
    count = 0;
  });
  EnqueueStampedLines(stamp, std::span(batch.data(), count));
}

void BaseLog::EnqueueStampedLines(const LogStamp& stamp, std::span<const LevelText> lines,
                                  std::span<const char> packed) {
  const int32_t bump = ThreadLevelBump();
  if (packed.empty()) {
    // A line the thread's bump lifts past the threshold is dropped.
    const auto passes = [this, bump](const LevelText& line) { return line.level >= bump || bump <= GetThreshold(); };
    if (std::none_of(lines.begin(), lines.end(), passes)) return;
  }
  const LogContextList& context = GetThreadLogContext();
  if (context.empty()) {
    EnqueueLines(stamp, bump, std::string_view(), lines, packed);
    return;
  }
  fmt::basic_memory_buffer<char, 128> prefix;
  prefix.push_back('[');
  bool first = true;
  for (const std::string& name : context) {
    if (name.empty()) continue;
    if (!first) prefix.push_back('/');
    prefix.append(name);
    first = false;
  }
  prefix.append(std::string_view("] "));
  EnqueueLines(stamp, bump, std::string_view(prefix.data(), prefix.size()), lines, packed);
}

BaseLogProducer& BaseLog::ThreadProducer() {
  State& s = *state_;
  if (tLastLogId == s.id) return *tLastProducer;
  if (tProducersGone) return *s.sharedProducer;
  ThreadProducers& mine = tProducers;
  for (ThreadProducers::Entry& entry : mine.entries) {
    if (entry.logId == s.id) {
      tLastLogId = s.id;
      tLastProducer = entry.producer.get();
      return *tLastProducer;
    }
    if (entry.logId != 0) continue;
    auto producer = std::make_shared<BaseLogProducer>();
    {
      const std::lock_guard lock(s.producersMutex);
      producer->closed = s.producersClosed;
      s.producers.push_back(producer);
      s.producersVersion.fetch_add(1);
    }
    entry.logId = s.id;
    entry.producer = std::move(producer);
    tLastLogId = s.id;
    tLastProducer = entry.producer.get();
    return *tLastProducer;
  }
  return *s.sharedProducer;
}

void BaseLog::EnqueueLines(const LogStamp& stamp, int32_t bump, std::string_view prefix,
                           std::span<const LevelText> lines, std::span<const char> packed) {
  State& s = *state_;
  // Calls put(level, text) for each line that passes the thread's bump.
  const auto forEachLine = [this, bump, lines, packed](auto&& put) {
    if (!packed.empty()) {
      ForEachPackedText(packed, put);
      return;
    }
    for (const LevelText& line : lines) {
      int32_t level = line.level;
      if (level < bump) {
        level = bump;
        if (bump > GetThreshold()) continue;
      }
      put(level, line.text);
    }
  };
  const auto writeNow = [&](int32_t level, std::string_view text) { WriteNow(level, stamp, prefix, text); };
  if (s.synchronous.load(std::memory_order_relaxed) || tWriterOf == &s) {
    forEachLine(writeNow);
    return;
  }
  const uint64_t order = stamp.monotonic != 0 ? stamp.monotonic : MonotonicNanoseconds();
  BaseLogProducer& producer = tLastLogId == s.id ? *tLastProducer : ThreadProducer();
  std::unique_lock lock(producer.mutex);
  if (producer.closed) {
    lock.unlock();
    // Written here, but after the lines the writer still drains (a writer
    // that never started has none to drain).
    if (s.writerStarted.load()) {
      std::unique_lock control(s.controlMutex);
      s.drained.wait(control, [&s] { return s.writerEnded; });
    }
    forEachLine(writeNow);
    return;
  }
  if (packed.empty()) {
    forEachLine(
        [&](int32_t level, std::string_view text) { producer.lines.append(level, order, stamp, prefix, text); });
  } else {
    producer.lines.appendRun(order, stamp, prefix, packed);
  }
  const std::size_t queued = producer.lines.size();
  producer.queuedBytes.store(queued, std::memory_order_relaxed);
  const bool full = queued >= kThreadBacklogBytes && s.writerStarted.load(std::memory_order_relaxed);
  // Read under the queue's mutex, which the writer takes to look at this
  // queue after it set the flag and before it sleeps: either it sees this
  // line or this caller sees it asleep. Only the first line after the
  // writer went to sleep pays for waking it; a writer between batches takes
  // the lines when its interval ends.
  const bool wake = s.writerSleeping.load(std::memory_order_relaxed) ||
                    (queued >= kEarlyWakeBytes && s.writerBatching.load(std::memory_order_relaxed));
  lock.unlock();
  if (wake) WakeWriter();
  if (!full) return;
  const auto yieldEnd = std::chrono::steady_clock::now() + kRoomYield;
  while (producer.queuedBytes.load(std::memory_order_relaxed) >= kThreadBacklogBytes &&
         std::chrono::steady_clock::now() < yieldEnd) {
    std::this_thread::yield();
  }
  lock.lock();
  // Set under the mutex, under which the writer takes the lines and then
  // reads it: either the wait below finds room, or the writer wakes it.
  producer.waitingForRoom = true;
  producer.taken.wait_for(lock, kRoomWait,
                          [&producer] { return producer.lines.size() < kThreadBacklogBytes || producer.closed; });
  producer.waitingForRoom = false;
}

void BaseLog::WakeWriter() {
  State& s = *state_;
  {
    const std::lock_guard lock(s.controlMutex);
    if (!s.writerSleeping.load() && !s.writerBatching.load()) return;
    if (!s.writerSleeping.load()) s.earlyWakes.fetch_add(1, std::memory_order_relaxed);
    s.writerSleeping.store(false);
    s.writerBatching.store(false);
  }
  s.work.notify_one();
}

void BaseLog::CloseProducers() {
  State& s = *state_;
  {
    const std::lock_guard lock(s.producersMutex);
    s.producersClosed = true;
  }
  for (const auto& producer : CurrentProducers()) {
    {
      const std::lock_guard lock(producer->mutex);
      producer->closed = true;
    }
    producer->taken.notify_all();
  }
}

const std::vector<std::shared_ptr<BaseLogProducer>>& BaseLog::CurrentProducers() {
  State& s = *state_;
  const uint64_t version = s.producersVersion.load();
  if (version != s.writerProducersVersion) {
    const std::lock_guard lock(s.producersMutex);
    s.writerProducers = s.producers;
    s.writerProducersVersion = s.producersVersion.load();
  }
  return s.writerProducers;
}

BaseLog::LinesQueued BaseLog::LinesWaiting() {
  LinesQueued lines;
  for (const auto& producer : CurrentProducers()) {
    const std::size_t queued = producer->queuedBytes.load();
    lines.most = std::max(lines.most, queued);
    if (queued != 0 || producer->written < producer->pending.size()) lines.waiting = Waiting::kSome;
  }
  if (lines.most >= kEarlyWakeBytes) lines.waiting = Waiting::kMany;
  return lines;
}

namespace {

bool IsMillisecond(int32_t milliseconds) { return milliseconds >= 0 && milliseconds <= 999; }

// Writer thread: the prefix of a line whose thread, level or millisecond
// differs from the line before it in its queue.
[[gnu::noinline]] void RemakeLinePrefix(LinePrefix& prefix, LogItem& line, int32_t level, const LogStamp& stamp,
                                        const char* levelName) {
  if (prefix.millisecondsAt != std::string::npos && IsMillisecond(stamp.milliseconds) &&
      prefix.seconds == stamp.seconds && prefix.level == level && pthread_equal(prefix.thread, stamp.thread)) {
    // Only the millisecond moved on (most often): its digits are written over.
    char* const digits = prefix.text.data() + prefix.millisecondsAt;
    digits[0] = static_cast<char>('0' + stamp.milliseconds / 100);
    digits[1] = static_cast<char>('0' + stamp.milliseconds / 10 % 10);
    digits[2] = static_cast<char>('0' + stamp.milliseconds % 10);
    prefix.milliseconds = stamp.milliseconds;
    return;
  }
  line.reset(level, stamp, std::string_view());
  const std::string_view timestamp = line.GetTimestampText();
  char threadText[32];
  prefix.text.assign(timestamp).append(ThreadText(stamp.thread, threadText)).append(levelName).append(" - ");
  prefix.seconds = stamp.seconds;
  prefix.milliseconds = stamp.milliseconds;
  prefix.level = level;
  prefix.thread = stamp.thread;
  // The timestamp ends in ".<three digits>" for a millisecond in range.
  const bool digitsLast = IsMillisecond(stamp.milliseconds) && timestamp.size() >= 4 &&
                          timestamp[timestamp.size() - 4] == '.';
  prefix.millisecondsAt = digitsLast ? timestamp.size() - 3 : std::string::npos;
}

}  // namespace

bool BaseLog::WriteQueuedLineAsItem(int32_t level, const LogStamp& stamp, std::string_view context,
                                    std::string_view text) {
  LogItem& line = state_->writerLine;
  if (context.empty()) {
    line.reset(level, stamp, text);
  } else {
    std::string joined;
    joined.reserve(context.size() + text.size());
    joined.append(context).append(text);
    line.reset(level, stamp, joined);
  }
  return WriteLine(line, false);
}

// In line in the writer's loop over the lines of a queue: it runs for every
// line a thread queued.
[[gnu::always_inline]] inline bool BaseLog::WriteQueuedLine(BaseLogProducer& producer, int32_t level,
                                                            const LogStamp& stamp, std::string_view context,
                                                            std::string_view text) {
  State& s = *state_;
  if (s.batchToSyslog || !s.file) [[unlikely]] {
    return WriteQueuedLineAsItem(level, stamp, context, text);
  }
  if (level > GetThreshold()) return false;
  LinePrefix& prefix = producer.prefix;
  // A thread's lines mostly share their millisecond, and their thread
  // (always, in the thread's own queue).
  if (!prefix.Matches(level, stamp)) [[unlikely]] {
    RemakeLinePrefix(prefix, s.writerLine, level, stamp, LevelName(level));
  }
  // AppendLine's "<prefix><context><text>\n" for exactly these pieces.
  const bool newline = text.empty() || text.back() != '\n';
  const std::size_t maskedSize = context.size() + text.size();
  const std::size_t size = prefix.text.size() + maskedSize + (newline ? 1 : 0);
  fmt::memory_buffer& out = s.output;
  const std::size_t start = out.size();
  out.resize(start + size);
  char* const copied = out.data() + start + prefix.text.size();
  std::memcpy(out.data() + start, prefix.text.data(), prefix.text.size());
  if (!context.empty()) std::memcpy(copied, context.data(), context.size());
  if (!text.empty()) std::memcpy(copied + context.size(), text.data(), text.size());
  if (newline) copied[maskedSize] = '\n';
  s.bytesWritten += size;
  // Masked where it is written: the output buffer holds the line's only copy
  // on its way to the file. The context and the text are masked as one.
  ScrubTokens(std::span<char>(copied, maskedSize));
  tWritingItem = true;
  OnLogSent();
  tWritingItem = false;
  if (out.size() >= kOutputBytes) WriteOutput();
  const uint64_t limit = s.sizeLimit.load(std::memory_order_relaxed);
  return limit != 0 && s.bytesWritten >= limit;
}

uint64_t BaseLog::WriteQueuedLines(uint64_t before, bool closing) {
  State& s = *state_;
  // Takes every thread's lines. Lines queued from now on are ordered after
  // `before`, and so are the lines of a thread that logs after one of these
  // lines was taken.
  auto now = std::chrono::steady_clock::now();
  std::vector<BaseLogProducer*> active;
  for (const auto& producer : CurrentProducers()) {
    bool wake = false;
    {
      const std::lock_guard lock(producer->mutex);
      if (closing) producer->closed = true;
      if (!producer->lines.empty()) {
        if (producer->pending.empty()) {
          producer->pending.swap(producer->lines);
        } else {
          producer->pending.appendAll(producer->lines);
          // A thread logging steadily keeps its storage (see KeepOrFreeStorage).
          producer->lines.clear(producer->streaming ? kStreamingKeptBytes : kKeptBytes);
        }
        producer->queuedBytes.store(0, std::memory_order_relaxed);
      } else if (producer->quiet && producer->pending.empty() && QuietLongEnough(*producer, now)) {
        // Quiet for long enough: its storage goes back.
        ReleaseStorageLocked(*producer);
      }
      wake = producer->waitingForRoom || closing;
    }
    if (wake) producer->taken.notify_all();
    if (producer->written < producer->pending.size()) active.push_back(producer.get());
  }

  // Lines are written oldest first across threads, each thread's in order.
  // A line ordered at or after `before` waits for the next batch: a line
  // another thread queued before it may not have been taken yet.
  s.batchToSyslog = UseSyslog();
  // Held over many lines (WriteLine takes it again, which costs less), but
  // not while the file is switched.
  std::unique_lock writing(s.writeLock);
  for (;;) {
    BaseLogProducer* next = nullptr;
    uint64_t nextOrder = before;
    // The oldest line of the other queues (or `before`): the lines of `next`
    // ordered before it are written in one run, without looking again.
    uint64_t runEnd = before;
    for (BaseLogProducer* producer : active) {
      if (producer->written >= producer->pending.size()) continue;
      const uint64_t order = producer->pending.orderAt(producer->written);
      if (order < nextOrder) {
        next = producer;
        runEnd = nextOrder;
        nextOrder = order;
      } else if (order < runEnd) {
        runEnd = order;
      }
    }
    if (next == nullptr) break;
    do {
      next->written = next->pending.visitAt(
          next->written, [&](int32_t level, const LogStamp& stamp, std::string_view context, std::string_view text) {
            if (!WriteQueuedLine(*next, level, stamp, context, text)) return;
            // Full: the next line, also of the same run, goes to a new file.
            writing.unlock();
            OpenLogFile();
            writing.lock();
          });
    } while (next->written < next->pending.size() && next->pending.orderAt(next->written) < runEnd);
  }
  writing.unlock();

  uint64_t oldestLeft = ~uint64_t{0};
  now = std::chrono::steady_clock::now();
  for (BaseLogProducer* producer : active) {
    if (producer->written >= producer->pending.size()) {
      if (KeepOrFreeStorage(*producer, now)) s.quietStorageKept = true;
      producer->written = 0;
    } else {
      producer->pending.dropFront(producer->written);
      producer->written = 0;
      oldestLeft = std::min(oldestLeft, producer->pending.orderAt(0));
    }
  }
  FlushFile();
  ForgetEndedProducers();
  return oldestLeft;
}

void BaseLog::ForgetEndedProducers() {
  State& s = *state_;
  bool any = false;
  for (const auto& producer : CurrentProducers()) {
    if (producer->threadEnded.load() && producer->queuedBytes.load() == 0 && producer->pending.empty()) any = true;
  }
  if (!any) return;
  const std::lock_guard lock(s.producersMutex);
  std::erase_if(s.producers, [](const std::shared_ptr<BaseLogProducer>& producer) {
    if (!producer->threadEnded.load() || !producer->pending.empty()) return false;
    // The thread has ended: nothing is queued any more, so a look under the
    // mutex is final.
    const std::lock_guard producerLock(producer->mutex);
    return producer->lines.empty();
  });
  s.producersVersion.fetch_add(1);
}

void BaseLog::WriteNow(int32_t level, const LogStamp& stamp, std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size());
  line.append(prefix).append(text);
  LogItem item(level, stamp, std::move(line));
  WriteItem(item);
}

void BaseLog::WriteItem(LogItem& item) { WriteLine(item, true); }

bool BaseLog::WriteLine(LogItem& item, bool flush) {
  State& s = *state_;
  if (item.level() > GetThreshold()) return false;
  if (tWritingItem) return false;
  tWritingItem = true;
  struct ClearMark {
    ~ClearMark() { tWritingItem = false; }
  } clearMark;
  const std::lock_guard lock(s.writeLock);

  ScrubTokens(std::span<char>(item.text()));
  OnLogSent();

  // The writer's batches (written without a flush each) read the syslog
  // choice once a batch: the environment lookup costs more than a line.
  const bool toSyslog = flush ? UseSyslog() : s.batchToSyslog;
  if (toSyslog) {
    s.syslogWriter.load()(SyslogPriority(item.level()), item.text().c_str());
    return false;
  }
  if (!s.file) return false;
  char threadText[32];
  const std::string_view prefix[] = {item.GetTimestampText(), ThreadText(item.thread(), threadText),
                                     LevelName(item.level()), " - "};
  AppendLine(prefix, item.text());
  return LineAppended(flush);
}

char* BaseLog::AppendLine(std::span<const std::string_view> prefix, std::string_view text) {
  State& s = *state_;
  // "<prefix><text>\n", gathered with the lines before it and handed to the
  // file in one call.
  const bool newline = text.empty() || text.back() != '\n';
  std::size_t size = text.size() + (newline ? 1 : 0);
  for (const std::string_view piece : prefix) size += piece.size();
  fmt::memory_buffer& out = s.output;
  const std::size_t start = out.size();
  out.resize(start + size);
  char* at = out.data() + start;
  const auto put = [&at](std::string_view piece) {
    if (!piece.empty()) std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  };
  for (const std::string_view piece : prefix) put(piece);
  char* const copied = at;
  put(text);
  if (newline) *at = '\n';
  s.bytesWritten += size;
  return copied;
}

bool BaseLog::LineAppended(bool flush) {
  State& s = *state_;
  if (flush) {
    FlushFile();
  } else if (s.output.size() >= kOutputBytes) {
    WriteOutput();
  }
  const uint64_t limit = s.sizeLimit.load(std::memory_order_relaxed);
  return limit != 0 && s.bytesWritten >= limit;
}

void BaseLog::WriteOutput() {
  State& s = *state_;
  if (s.output.size() == 0) return;
  if (s.file) std::fwrite(s.output.data(), 1, s.output.size(), s.file.get());
  s.output.clear();
  if (s.output.capacity() > kKeptOutputBytes) {
    fmt::memory_buffer fresh;
    std::swap(s.output, fresh);
  }
}

void BaseLog::FlushFile() {
  State& s = *state_;
  const std::lock_guard lock(s.writeLock);
  WriteOutput();
  if (s.file) std::fflush(s.file.get());
}

void BaseLog::Drain() {
  State& s = *state_;
  if (!s.writerStarted.load() || IsWriterThread() || tWritingItem) return;
  std::unique_lock lock(s.controlMutex);
  if (s.writerEnded) return;
  // Every line queued before this call is ordered before now.
  const uint64_t ticket = ++s.drainRequested;
  s.drainOrder = MonotonicNanoseconds();
  s.writerSleeping.store(false);
  s.writerBatching.store(false);
  s.work.notify_one();
  s.drained.wait(lock, [&s, ticket] { return s.drainCompleted >= ticket || s.writerEnded; });
}

void BaseLog::OpenLogFile() {
  State& s = *state_;
  if (UseSyslog()) {
    s.openFailed = false;
    return;
  }
  const std::string name = GetLogName();
  // Folder and settings are read before the write lock is taken, so no other
  // lock is ever taken while holding it (a settings store may log while it
  // holds its own lock).
  std::string directory;
  bool haveDirectory = true;
  try {
    directory = GetLogDirectory();
  } catch (const std::exception&) {
    haveDirectory = false;
  }
  const int numFiles = s.rotationPending ? GetNumLogFiles() : 0;

  bool opened = false;
  {
    const std::lock_guard lock(s.writeLock);
    WriteOutput();
    s.file.reset();
    s.bytesWritten = 0;
    if (haveDirectory) {
      if (s.rotationPending) {
        RotateLogFiles(directory, name, numFiles);
        s.rotationPending = false;
      }
      s.file.reset(safe_fopen(CurrentLogFilePath(directory, name), "wb", 0666));
      opened = s.file != nullptr;
      // The writer gathers each batch in `output` itself: unbuffered, a batch
      // is one write instead of a run of 4 KiB ones.
      if (opened) std::setvbuf(s.file.get(), nullptr, _IONBF, 0);
    }
  }
  s.openFailed = !opened;
  if (!opened) {
    s.nextOpenAttempt = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.reopenIntervalMs.load());
    return;
  }
  s.rotationPending = true;
  // Not under the write lock: the header may read settings (see above). Its
  // lines are written at once, being logged on the writer thread.
  WriteHeader();
}

void BaseLog::RotateLogFiles(const std::string& directory, const std::string& name, int numFiles) {
  const std::size_t count = numFiles <= 0 ? 1 : static_cast<std::size_t>(numFiles);
  state_->removal.start(JoinLogFilePath(directory, name, count));
  for (std::size_t k = count; k >= 1; --k) {
    RenamePath(JoinLogFilePath(directory, name, k - 1), JoinLogFilePath(directory, name, k), true);
  }
}

bool BaseLog::ReopenPending() const { return state_->openFailed && !UseSyslog(); }

void BaseLog::ThreadMain() {
  State& s = *state_;
  tWriterOf = &s;
  pthread_setname_np(pthread_self(), "TMS Logger");
  // Its waits between batches are short and timed to the pace of the lines
  // (LogBatchPace): the default slack of 50 microseconds would make
  // each one end late by a quarter.
  prctl(PR_SET_TIMERSLACK, 1000UL);
  OpenLogFile();

  // Lines are taken from the threads' queues in batches, and the formatted
  // batch goes to the file in few writes. Between batches the writer waits
  // out an interval set by the pace of the lines (LogBatchPace) unless
  // someone drains, stops, reopens or a thread has queued much; it sleeps
  // only when a wait found no lines, so callers wake it once per burst of
  // lines, not every few lines.
  std::chrono::steady_clock::time_point batchDue;
  std::chrono::steady_clock::duration interval = kBatchInterval;
  // When the last batch was taken, and whether the writer slept since.
  std::chrono::steady_clock::time_point lastTaken;
  bool sleptSinceTaken = true;
  for (;;) {
    bool stopping = false;
    // 0 for a batch taken for another reason (a stop, a reopen, a removed
    // file's next piece).
    std::size_t longestQueue = 0;
    uint64_t drainTicket = 0;
    uint64_t drainOrder = 0;
    {
      std::unique_lock lock(s.controlMutex);
      for (;;) {
        stopping = s.stopRequested;
        drainTicket = s.drainRequested;
        drainOrder = s.drainOrder;
        if (stopping || s.reopenRequested.load()) break;
        const bool retryOpen = ReopenPending();
        const auto now = std::chrono::steady_clock::now();
        if (retryOpen && now >= s.nextOpenAttempt) break;
        const bool draining = drainTicket != s.drainCompleted;
        const LinesQueued queued = LinesWaiting();
        const Waiting waiting = queued.waiting;
        if (waiting != Waiting::kNone && (draining || waiting == Waiting::kMany || now >= batchDue)) {
          longestQueue = queued.most;
          break;
        }
        if (draining) {
          // Nothing queued: every line before the request is written. The
          // storage of quiet threads goes back first, so that a drained log
          // holds only small buffers.
          if (s.quietStorageKept) s.quietStorageKept = ReleaseQuietStorage(CurrentProducers());
          s.drainCompleted = drainTicket;
          s.drained.notify_all();
          continue;
        }
        // A removed file's next piece: after the batch interval, or at once
        // with no line waiting.
        if (s.removal.pending() && (waiting == Waiting::kNone || now >= batchDue)) break;
        if (waiting != Waiting::kNone) {
          s.writerBatching.store(true);
          s.work.wait_until(lock, retryOpen ? std::min(batchDue, s.nextOpenAttempt) : batchDue);
          s.writerBatching.store(false);
          continue;
        }
        // Each queue is looked at under its mutex, under which its callers
        // read this flag: a line queued meanwhile is either seen here or
        // wakes us.
        s.writerSleeping.store(true);
        sleptSinceTaken = true;
        if (!AnyLineWaiting(CurrentProducers())) {
          if (retryOpen) {
            s.work.wait_until(lock, s.nextOpenAttempt);
          } else if (s.quietStorageKept) {
            // The storage kept for quiet threads goes back once they have
            // logged nothing for kQuietRelease.
            const auto due = QuietReleaseDue(CurrentProducers(), now);
            if (s.work.wait_until(lock, due) == std::cv_status::timeout) {
              s.quietStorageKept = ReleaseQuietStorage(CurrentProducers(), std::chrono::steady_clock::now());
            }
          } else {
            s.work.wait(lock);
          }
        }
        s.writerSleeping.store(false);
      }
    }

    if (s.reopenRequested.exchange(false)) {
      // A requested reopen starts a new file cycle even after a failed open,
      // so an existing file at the (new) path is rotated, never truncated.
      s.rotationPending = true;
      OpenLogFile();
    } else if (ReopenPending() && std::chrono::steady_clock::now() >= s.nextOpenAttempt) {
      OpenLogFile();
    }

    if (stopping) {
      // Later lines are written by their callers, once this writer has ended.
      CloseProducers();
      WriteQueuedLines(~uint64_t{0}, true);
      ReleaseQuietStorage(CurrentProducers());
      s.removal.finish();
      const std::lock_guard lock(s.controlMutex);
      s.writerEnded = true;
      s.drained.notify_all();
      return;
    }

    // The pace of the longest queue since the last batch sets the next
    // wait; across a sleep it is unknown, and the wait stays.
    const auto taken = std::chrono::steady_clock::now();
    if (!sleptSinceTaken) interval = kBatchPace.next(interval, taken - lastTaken, longestQueue);
    lastTaken = taken;
    sleptSinceTaken = false;
    const uint64_t oldestLeft = WriteQueuedLines(MonotonicNanoseconds(), false);
    batchDue = taken + interval;
    if (drainTicket != 0 && oldestLeft > drainOrder) {
      const std::lock_guard lock(s.controlMutex);
      if (s.drainCompleted < drainTicket) {
        if (s.quietStorageKept) s.quietStorageKept = ReleaseQuietStorage(CurrentProducers());
        s.drainCompleted = drainTicket;
        s.drained.notify_all();
      }
    }
    s.removal.step(kRemovalStepBytes);
  }
}

void BaseLog::SetSizeLimitForTesting(uint64_t bytes) { state_->sizeLimit = bytes; }

std::size_t BaseLog::QueuedLineBufferBytesForTesting() { return gQueuedLineBufferBytes.load(); }

uint64_t BaseLog::QueuedLineBufferGrowthsForTesting() { return gQueuedLineBufferGrowths.load(); }

uint64_t BaseLog::EarlyWriterWakesForTesting() const { return state_->earlyWakes.load(); }

std::size_t BaseLog::OutputBufferCapacityForTesting() const {
  const std::lock_guard lock(state_->writeLock);
  return state_->output.capacity();
}

void BaseLog::SetReopenIntervalForTesting(std::chrono::milliseconds interval) {
  state_->reopenIntervalMs = interval.count();
}

void BaseLog::SetSyslogWriterForTesting(SyslogWriter writer) {
  state_->syslogWriter = writer ? writer : &WriteToSyslog;
}

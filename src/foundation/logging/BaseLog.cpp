#include "foundation/logging/BaseLog.h"

#include <pthread.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "foundation/files/Files.h"
#include "foundation/logging/Log.h"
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

// A queued line is packed into the queue's buffer as this header followed by
// its text: queuing a line takes no allocation of its own, and the writer
// takes every queued line with one swap.
struct QueuedLine {
  int32_t level;
  std::size_t size;
  LogStamp stamp;
};

}  // namespace

// The queue's bytes: QueuedLine records one after another. Appending a line
// checks the room once and copies its parts. Outside the anonymous namespace:
// BaseLog::State, declared in the header, holds one.
class BaseLogQueuedLines {
 public:
  void append(int32_t level, const LogStamp& stamp, std::string_view prefix, std::string_view text) {
    const std::size_t textSize = prefix.size() + text.size();
    const std::size_t end = size_ + sizeof(QueuedLine) + textSize;
    if (end > capacity_) grow(end);
    char* at = data_.get() + size_;
    const QueuedLine line{level, textSize, stamp};
    std::memcpy(at, &line, sizeof(line));
    at += sizeof(line);
    if (!prefix.empty()) std::memcpy(at, prefix.data(), prefix.size());
    if (!text.empty()) std::memcpy(at + prefix.size(), text.data(), text.size());
    size_ = end;
  }

  // Calls visit(level, stamp, text) for each line, oldest first.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (std::size_t at = 0; at + sizeof(QueuedLine) <= size_;) {
      QueuedLine line;
      std::memcpy(&line, data_.get() + at, sizeof(line));
      at += sizeof(line);
      visit(line.level, line.stamp, std::string_view(data_.get() + at, line.size));
      at += line.size;
    }
  }

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  // Forgets the lines; keeps the storage unless it is larger than `keep`.
  void clear(std::size_t keep) {
    size_ = 0;
    if (capacity_ > keep) {
      data_.reset();
      capacity_ = 0;
    }
  }
  void swap(BaseLogQueuedLines& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  void grow(std::size_t needed) {
    const std::size_t capacity = std::max({needed, capacity_ * 2, std::size_t{4096}});
    auto data = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

namespace {

// Takes the queue mutex for a caller queuing a line. Callers hold it only to
// append a few bytes, so a busy mutex is usually free again within a few
// tries: trying first spares the sleep and wake-up of a contended lock when
// many threads log at once.
void LockForOneLine(std::unique_lock<std::mutex>& lock) {
  constexpr int kTries = 64;
  for (int i = 0; i < kTries; ++i) {
    if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lock.lock();
}

// A writer keeps the buffer of its last batch for the next unless it grew
// past this.
constexpr std::size_t kKeptBatchBytes = std::size_t{1} << 20;

// After a batch the writer waits this long for more lines before it takes
// the next, without being woken per line: under a steady stream of lines the
// callers pay no wake-up at all, and each line still reaches the file within
// about this time. Only when the writer finds nothing queued at the end of
// the wait does it sleep until the next line wakes it.
constexpr std::chrono::milliseconds kBatchInterval{2};
// A caller wakes a writer that is waiting out the interval once this much is
// queued, so the queue stays small when lines come fast.
constexpr std::size_t kEarlyWakeBytes = std::size_t{64} << 10;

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
  alignas(64) std::atomic<int32_t> threshold{static_cast<int32_t>(LogLevel::Info)};
  std::atomic<bool> synchronous{false};

  alignas(64) std::recursive_mutex writeLock;
  UniqueFile file;            // guarded by writeLock
  uint64_t bytesWritten = 0;  // guarded by writeLock

  alignas(64) std::mutex queueMutex;
  std::condition_variable work;
  std::condition_variable drained;
  BaseLogQueuedLines queue;  // guarded by queueMutex
  bool writerIdle = false;  // guarded by queueMutex
  // The writer waits on `work` for lines; the first line queued then wakes it.
  bool writerWaiting = false;  // guarded by queueMutex
  // The writer waits out the batch interval; only a queue past
  // kEarlyWakeBytes wakes it.
  bool writerBatching = false;  // guarded by queueMutex
  int drainWaiters = 0;         // threads in Drain; guarded by queueMutex
  bool stopRequested = false;                  // guarded by queueMutex
  bool writerEnded = false;                    // guarded by queueMutex
  std::thread writer;                          // started by Initialize, joined by StopWriter

  std::atomic<bool> writerStarted{false};

  // Writer thread only.
  bool rotationPending = true;  // the next open starts a new file cycle
  bool batchToSyslog = false;   // UseSyslog() when the current batch began
  bool openFailed = false;
  std::chrono::steady_clock::time_point nextOpenAttempt;

  std::atomic<bool> reopenRequested{false};
  std::atomic<uint64_t> sizeLimit{kSizeLimit};
  std::atomic<std::chrono::milliseconds::rep> reopenIntervalMs{kReopenInterval.count()};
  std::atomic<SyslogWriter> syslogWriter{&WriteToSyslog};
};

BaseLog::BaseLog() : state_(std::make_unique<State>()) {}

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
    const std::lock_guard lock(s.queueMutex);
    if (s.stopRequested) return;
    s.stopRequested = true;
  }
  s.work.notify_all();
  if (s.writer.joinable()) s.writer.join();
}

std::string BaseLog::GetLogName() const {
  const std::lock_guard lock(state_->initMutex);
  return state_->name;
}

std::string BaseLog::GetLogFilePath(const std::string& name, std::size_t index) const {
  return JoinLogFilePath(GetLogDirectory(), name, index);
}

int32_t BaseLog::GetThreshold() const { return state_->threshold.load(std::memory_order_relaxed); }

void BaseLog::RaiseThreshold(int32_t level) {
  int32_t current = state_->threshold.load();
  while (current < level && !state_->threshold.compare_exchange_weak(current, level)) {
  }
}

void BaseLog::SetThreshold(int32_t level) { state_->threshold.store(level); }

void BaseLog::SetSizeLimit(uint64_t bytes) { state_->sizeLimit = bytes; }

void BaseLog::ReopenLogFile() {
  State& s = *state_;
  if (!s.writerStarted.load()) return;
  {
    // Set under the queue mutex so the writer cannot miss it between its
    // check and its wait.
    const std::lock_guard lock(s.queueMutex);
    s.reopenRequested = true;
    s.writerIdle = false;  // Drain waits for the reopen too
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

void BaseLog::EnqueueStamped(int32_t level, const LogStamp& stamp, std::string_view text) {
  const int32_t bump = ThreadLevelBump();
  if (level < bump) {
    level = bump;
    if (bump > GetThreshold()) return;
  }
  const LogContextList& context = GetThreadLogContext();
  if (context.empty()) {
    EnqueueLine(level, stamp, std::string_view(), text);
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
  EnqueueLine(level, stamp, std::string_view(prefix.data(), prefix.size()), text);
}

void BaseLog::EnqueueLine(int32_t level, const LogStamp& stamp, std::string_view prefix, std::string_view text) {
  State& s = *state_;
  if (s.synchronous.load(std::memory_order_relaxed) || IsWriterThread()) {
    WriteNow(level, stamp, prefix, text);
    return;
  }
  bool wake = false;
  {
    std::unique_lock lock(s.queueMutex, std::defer_lock);
    LockForOneLine(lock);
    if (s.stopRequested) {
      // Written here, but after the lines the writer still drains (a writer
      // that never started has none to drain).
      if (s.writerStarted.load()) s.drained.wait(lock, [&s] { return s.writerEnded; });
      lock.unlock();
      WriteNow(level, stamp, prefix, text);
      return;
    }
    s.queue.append(level, stamp, prefix, text);
    // Only the first line after the writer went to sleep pays for waking it;
    // a writer between batches takes the lines when its interval ends.
    wake = s.writerWaiting || (s.writerBatching && s.queue.size() >= kEarlyWakeBytes);
    if (wake) s.writerWaiting = s.writerBatching = false;
  }
  if (wake) s.work.notify_one();
}

void BaseLog::WriteNow(int32_t level, const LogStamp& stamp, std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size());
  line.append(prefix).append(text);
  LogItem item(level, stamp, std::move(line));
  WriteItem(item);
}

void BaseLog::WriteItem(LogItem& item) { WriteLine(item, true); }

void BaseLog::WriteLine(LogItem& item, bool flush) {
  State& s = *state_;
  if (item.level() > GetThreshold()) return;
  if (tWritingItem) return;
  tWritingItem = true;
  struct ClearMark {
    ~ClearMark() { tWritingItem = false; }
  } clearMark;
  const std::lock_guard lock(s.writeLock);

  ScrubTokens(item.text());
  OnLogSent(item);

  // The writer's batches (written without a flush each) read the syslog
  // choice once a batch: the environment lookup costs more than a line.
  const bool toSyslog = flush ? UseSyslog() : s.batchToSyslog;
  if (toSyslog) {
    s.syslogWriter.load()(SyslogPriority(item.level()), item.text().c_str());
    return;
  }
  if (!s.file) return;
  // "<timestamp> [<thread>] <LEVEL> - <text>\n", handed to the file in one
  // call.
  const std::string_view timestamp = item.GetTimestampText();
  const std::string& text = item.text();
  fmt::basic_memory_buffer<char, 512> out;
  out.append(timestamp);
  out.append(std::string_view(" ["));
  char thread[24];
  const auto threadEnd = std::to_chars(thread, thread + sizeof(thread), item.thread()).ptr;
  out.append(thread, threadEnd);
  out.append(std::string_view("] "));
  out.append(std::string_view(LevelName(item.level())));
  out.append(std::string_view(" - "));
  out.append(text);
  if (text.empty() || text.back() != '\n') out.push_back('\n');
  std::FILE* file = s.file.get();
  s.bytesWritten += std::fwrite(out.data(), 1, out.size(), file);
  if (flush) std::fflush(file);
}

void BaseLog::FlushFile() {
  State& s = *state_;
  const std::lock_guard lock(s.writeLock);
  if (s.file) std::fflush(s.file.get());
}

void BaseLog::Drain() {
  State& s = *state_;
  if (!s.writerStarted.load() || IsWriterThread() || tWritingItem) return;
  std::unique_lock lock(s.queueMutex);
  const auto done = [&s] { return (s.queue.empty() && s.writerIdle) || s.writerEnded; };
  if (done()) return;
  // The writer cuts its batch interval short while someone drains.
  ++s.drainWaiters;
  s.work.notify_one();
  s.drained.wait(lock, done);
  --s.drainWaiters;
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
    s.file.reset();
    s.bytesWritten = 0;
    if (haveDirectory) {
      if (s.rotationPending) {
        RotateLogFiles(directory, name, numFiles);
        s.rotationPending = false;
      }
      s.file.reset(safe_fopen(CurrentLogFilePath(directory, name), "wb", 0666));
      opened = s.file != nullptr;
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
  RemoveFile(JoinLogFilePath(directory, name, count), false);
  for (std::size_t k = count; k >= 1; --k) {
    RenamePath(JoinLogFilePath(directory, name, k - 1), JoinLogFilePath(directory, name, k), true);
  }
}

bool BaseLog::ReopenPending() const { return state_->openFailed && !UseSyslog(); }

void BaseLog::ThreadMain() {
  State& s = *state_;
  tWriterOf = &s;
  pthread_setname_np(pthread_self(), "TMS Logger");
  OpenLogFile();

  // Lines are taken from the queue in batches and the file is flushed once
  // the batch is written: one write to the file for many lines. Between
  // batches the writer waits out kBatchInterval unless someone drains, stops,
  // reopens or the queue grows large; it sleeps only when a wait found no
  // lines, so callers wake it once per burst of lines, not every few lines.
  BaseLogQueuedLines batch;
  LogItem line(0, LogStamp{}, std::string());
  // Lines queued before this time wait for the next batch (see kBatchInterval).
  std::chrono::steady_clock::time_point batchDue;
  for (;;) {
    {
      std::unique_lock lock(s.queueMutex);
      for (;;) {
        const bool empty = s.queue.empty();
        if (empty) {
          s.writerIdle = true;
          if (s.stopRequested) {
            s.writerEnded = true;
            s.drained.notify_all();
            return;
          }
          s.drained.notify_all();
        }
        if (s.reopenRequested.load()) break;
        const bool retryOpen = ReopenPending();
        const auto now = std::chrono::steady_clock::now();
        if (retryOpen && now >= s.nextOpenAttempt) break;
        if (!empty && (s.stopRequested || s.drainWaiters > 0 || s.queue.size() >= kEarlyWakeBytes)) break;
        if (now < batchDue) {
          s.writerBatching = true;
          s.work.wait_until(lock, retryOpen ? std::min(batchDue, s.nextOpenAttempt) : batchDue);
          s.writerBatching = false;
          continue;
        }
        if (!empty) break;
        s.writerWaiting = true;
        if (retryOpen) {
          s.work.wait_until(lock, s.nextOpenAttempt);
        } else {
          s.work.wait(lock);
        }
        s.writerWaiting = false;
      }
      s.writerIdle = false;
      batch.swap(s.queue);
    }
    if (!batch.empty()) batchDue = std::chrono::steady_clock::now() + kBatchInterval;

    if (s.reopenRequested.exchange(false)) {
      // A requested reopen starts a new file cycle even after a failed open,
      // so an existing file at the (new) path is rotated, never truncated.
      s.rotationPending = true;
      OpenLogFile();
    } else if (ReopenPending() && std::chrono::steady_clock::now() >= s.nextOpenAttempt) {
      OpenLogFile();
    }

    s.batchToSyslog = UseSyslog();
    batch.forEach([&](int32_t level, const LogStamp& stamp, std::string_view text) {
      line.reset(level, stamp, text);
      WriteLine(line, false);
      bool full = false;
      {
        const std::lock_guard lock(s.writeLock);
        const uint64_t limit = s.sizeLimit.load();
        full = s.file && limit != 0 && s.bytesWritten >= limit;
      }
      if (full) OpenLogFile();
    });
    batch.clear(kKeptBatchBytes);
    FlushFile();
  }
}

void BaseLog::SetSizeLimitForTesting(uint64_t bytes) { state_->sizeLimit = bytes; }

void BaseLog::SetReopenIntervalForTesting(std::chrono::milliseconds interval) {
  state_->reopenIntervalMs = interval.count();
}

void BaseLog::SetSyslogWriterForTesting(SyslogWriter writer) {
  state_->syslogWriter = writer ? writer : &WriteToSyslog;
}

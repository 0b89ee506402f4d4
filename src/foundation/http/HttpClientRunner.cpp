#include "foundation/http/HttpClientRunner.h"

#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "foundation/http/HttpExceptions.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/LogContext.h"
#include "foundation/threads/AtScopeExit.h"
#include "foundation/threads/ElasticThreadPool.h"
#include "foundation/threads/ProcessStop.h"

namespace {

constexpr int kPollTimeoutMs = 60000;

// Published once the runner has started; the runner is never destroyed.
std::atomic<HttpClientRunner*> gRunner{nullptr};
std::mutex gStartMutex;

const char* HttpVersionText(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0:
      return "1.0";
    case CURL_HTTP_VERSION_1_1:
      return "1.1";
    case CURL_HTTP_VERSION_2_0:
      return "2.0";
    case CURL_HTTP_VERSION_3:
      return "3";
    default:
      return "?";
  }
}

template <typename Value>
Value Info(CURL* handle, CURLINFO info, const char* text) {
  Value value{};
  if (const CURLcode code = curl_easy_getinfo(handle, info, &value); code != CURLE_OK) {
    Log::Printf(LogLevel::Error, "Error issuing %s: %d", text, static_cast<int>(code));
  }
  return value;
}

void LogOutcome(HttpContext& ctx, CURLcode result) {
  CURL* handle = ctx.handle.get();
  const char* text = curl_easy_strerror(result);
  switch (result) {
    case CURLE_FILESIZE_EXCEEDED:
      Log::Printf(LogLevel::Warn, "HTTP simulating 400 after max file size exceeded");
      break;
    case CURLE_OPERATION_TIMEDOUT:
      Log::Printf(LogLevel::Debug, "HTTP simulating 408 after curl timeout");
      break;
    case CURLE_GOT_NOTHING:
      Log::Printf(LogLevel::Warn,
                  "HTTP error requesting %s %s (%d, %s). Network appears to be configured for jumbo frames.",
                  ctx.verb.c_str(), ctx.url.c_str(), static_cast<int>(result), text);
      break;
    case CURLE_OK: {
      if (!Log::IsEnabled(LogLevel::Debug)) break;
      const auto version =
          Info<long>(handle, CURLINFO_HTTP_VERSION, "curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &httpVersion)");
      const auto connects =
          Info<long>(handle, CURLINFO_NUM_CONNECTS, "curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &connects)");
      const auto time = Info<double>(handle, CURLINFO_TOTAL_TIME, "curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &time)");
      Log::Printf(LogLevel::Debug, "HTTP/%s (%.1fs) %ld response from %s %s%s", HttpVersionText(version), time,
                  static_cast<long>(ctx.httpCode), ctx.verb.c_str(), ctx.url.c_str(), connects == 0 ? " (reused)" : "");
      break;
    }
    default:
      Log::Printf(LogLevel::Warn, "HTTP error requesting %s %s (%d, %s) (%s)", ctx.verb.c_str(), ctx.url.c_str(),
                  static_cast<int>(result), text, ctx.error);
      break;
  }
}

int64_t OutcomeCode(const HttpContext& ctx, CURLcode result) {
  switch (result) {
    case CURLE_OK:
      return ctx.httpCode;
    case CURLE_FILESIZE_EXCEEDED:
      return 400;
    case CURLE_OPERATION_TIMEDOUT:
      return 408;
    case CURLE_RANGE_ERROR:
      return (ctx.httpCode < 200 || ctx.httpCode > 299) ? ctx.httpCode : -CURLE_RANGE_ERROR;
    default:
      return -static_cast<int64_t>(result);
  }
}

}  // namespace

void HttpClientRunner::MultiCleanup::operator()(CURLM* multi) const noexcept { curl_multi_cleanup(multi); }

void HttpClientRunner::ShareCleanup::operator()(CURLSH* share) const noexcept { curl_share_cleanup(share); }

HttpClientRunner::HttpClientRunner() = default;

HttpClientRunner& HttpClientRunner::GetStarted() {
  if (HttpClientRunner* runner = gRunner.load(std::memory_order_acquire)) return *runner;
  std::lock_guard lock(gStartMutex);
  if (HttpClientRunner* runner = gRunner.load(std::memory_order_acquire)) return *runner;
  // Made under an empty log context, so its threads inherit none.
  const ScopedLogContext noContext(LogContextList{});
  std::unique_ptr<HttpClientRunner> runner(new HttpClientRunner());
  runner->start();
  gRunner.store(runner.get(), std::memory_order_release);
  // Never destroyed; its threads end with the process's orderly stop.
  HttpClientRunner& started = *runner.release();
  RegisterProcessStop(ProcessStopStage::kHttpClient, [&started] { started.stop(); });
  return started;
}

void HttpClientRunner::start() {
  multi_.reset(curl_multi_init());
  if (!multi_) throw std::bad_alloc();
  share_.reset(curl_share_init());
  if (!share_) throw std::bad_alloc();
  // Sharing is set up before the thread starts, so that a failure leaves no
  // thread behind that uses a discarded runner.
  ThrowIfCurlShareError(curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS));
  ThrowIfCurlShareError(curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION));
  ThrowIfCurlShareError(curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT));
  completionPool_ = std::make_unique<ElasticThreadPool>(0, 5, "TMS HttpClientC");
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    throw std::system_error(e.code(), "thread constructor failed");
  }
}

void HttpClientRunner::enqueue(HttpContextPtr context) {
  {
    std::unique_lock lock(mutex_);
    if (stopped_) {
      lock.unlock();
      settle(*context, CURLE_ABORTED_BY_CALLBACK);
      if (HttpContextPromisePtr promise = std::move(context->promise)) promise->resolve(context);
      return;
    }
    pending_.push_back(std::move(context));
  }
  // A runner that is not about to poll finds the context when it next looks
  // at the queue (below, in run), so only a polling runner needs the wake-up
  // system call. Read after the queue's lock is released: a runner that
  // looked at the queue before this push has by then marked itself polling.
  if (!polling_.load()) return;
  if (const CURLMcode code = curl_multi_wakeup(multi_.get()); code != CURLM_OK) {
    Log::Printf(LogLevel::Warn, "Failed to trigger wake: %s", curl_multi_strerror(code));
  }
}

void HttpClientRunner::run() {
  if (!multi_) return;
  pthread_setname_np(pthread_self(), "TMS HttpClient");
  const LogContextPush logContext("HttpClient");
  CURLM* multi = multi_.get();
  while (!stopRequested_.load()) {
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
      Log::Printf(LogLevel::Error, "curl_multi_perform failed: %s", curl_multi_strerror(code));
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      // The message is invalid once its handle is removed.
      CURL* handle = message->easy_handle;
      const CURLcode result = message->data.result;
      curl_multi_remove_handle(multi, handle);
      active_.erase(handle);
      finish(handle, result);
    }
    completed_.post(*completionPool_);
    // Marked before the queue is checked, so a submission either is seen
    // here or sees the mark and wakes the poll.
    polling_.store(true);
    bool queued;
    {
      std::lock_guard lock(mutex_);
      queued = !pending_.empty();
    }
    if (!queued) {
      if (const CURLMcode code = curl_multi_poll(multi, nullptr, 0, kPollTimeoutMs, nullptr); code != CURLM_OK) {
        Log::Printf(LogLevel::Error, "curl_multi_poll failed: %s", curl_multi_strerror(code));
      }
    }
    polling_.store(false);
    // Taken out whole, so that a completion that runs while a context is
    // added never meets the queue's lock.
    std::deque<HttpContextPtr> pending;
    {
      std::lock_guard lock(mutex_);
      pending.swap(pending_);
    }
    for (const HttpContextPtr& context : pending) addHandle(context);
    // Contexts that could not be added are complete already.
    completed_.post(*completionPool_);
  }
  abortAll();
}

void HttpClientRunner::abortAll() {
  std::deque<HttpContextPtr> pending;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    pending.swap(pending_);
  }
  for (CURL* handle : std::exchange(active_, {})) {
    curl_multi_remove_handle(multi_.get(), handle);
    finish(handle, CURLE_ABORTED_BY_CALLBACK);
  }
  for (const HttpContextPtr& context : pending) complete(context, CURLE_ABORTED_BY_CALLBACK);
  completed_.post(*completionPool_);
}

void HttpClientRunner::stop() {
  if (thread_.joinable()) {
    stopRequested_.store(true);
    if (const CURLMcode code = curl_multi_wakeup(multi_.get()); code != CURLM_OK) {
      // The poll ends within its timeout instead.
      Log::Printf(LogLevel::Warn, "Failed to trigger wake: %s", curl_multi_strerror(code));
    }
    thread_.join();
  }
  completionPool_->Stop();
}

void HttpClientRunner::addHandle(const HttpContextPtr& context) {
  try {
    CURL* handle = context->handle.get();
    auto owner = std::make_unique<HttpContextPtr>(context);
    ThrowIfCurlEasyError(curl_easy_setopt(handle, CURLOPT_PRIVATE, owner.get()));
    ThrowIfCurlEasyError(curl_easy_setopt(handle, CURLOPT_SHARE, share_.get()));
    ThrowIfCurlMultiError(curl_multi_add_handle(multi_.get(), handle));
    // The handle's private data owns it from here until finish().
    owner.release();
    active_.insert(handle);
  } catch (const CURLException& e) {
    Log::Printf(LogLevel::Error, "Failed to add handle: %s", e.what());
    complete(context, e.kind() == CURLException::Kind::kEasy ? e.code() : CURLE_FAILED_INIT);
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "Failed to add handle: %s", e.what());
    complete(context, CURLE_FAILED_INIT);
  }
}

void HttpClientRunner::finish(CURL* handle, int result) {
  std::unique_ptr<HttpContextPtr> owner;
  try {
    char* data = nullptr;
    curl_easy_getinfo(handle, CURLINFO_PRIVATE, &data);
    if (!data) throw std::runtime_error("Failed to retrieve HttpContext from curl handle!");
    owner.reset(reinterpret_cast<HttpContextPtr*>(data));
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "Failed to finalize CURL session: %s", e.what());
    curl_easy_cleanup(handle);
    return;
  }
  complete(*owner, result);
}

void HttpClientRunner::complete(const HttpContextPtr& context, int result) {
  // Runs last, however this ends: the promise is always resolved, with the
  // context, and the context lets go of it.
  const AtScopeExit resolve([this, context] {
    if (context->resolveOnTransferThread) {
      if (HttpContextPromisePtr promise = std::move(context->promise)) promise->resolve(context);
      return;
    }
    completed_.add(context);
  });
  settle(*context, result);
}

void HttpClientRunner::settle(HttpContext& ctx, int result) {
  try {
    const LogContextPush logContext(fmt::format("HCl#{:x}", ctx.requestId));
    CURL* handle = ctx.handle.get();
    ctx.httpCode = Info<long>(handle, CURLINFO_RESPONSE_CODE,
                              "curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &ctx->httpCode)");
    auto code = static_cast<CURLcode>(result);
    // Our own body sinks end a body that outgrew the limit with a write
    // error: it is the same outcome as libcurl's refusal of an announced one.
    if (code == CURLE_WRITE_ERROR && ctx.bodyLimitExceeded) code = CURLE_FILESIZE_EXCEEDED;
    if (!ctx.quiet) LogOutcome(ctx, code);
    ctx.httpCode = OutcomeCode(ctx, code);
    ctx.handle.reset();
    ctx.slistHeaders.reset();
    ctx.slistResolve.reset();
    ctx.formPost.reset();
    if (ctx.closeFiles) {
      if (ctx.uploadFile) std::fclose(std::exchange(ctx.uploadFile, nullptr));
      if (ctx.downloadFile) std::fclose(std::exchange(ctx.downloadFile, nullptr));
    }
  } catch (const std::exception& e) {
    Log::Printf(LogLevel::Error, "Failed to finalize CURL session: %s", e.what());
  }
}

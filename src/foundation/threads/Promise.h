// Promise<T>: a shared one-shot result (a value or an exception), settled
// exactly once, waited for by threads (wait) or awaited by coroutines
// (co_await). A coroutine that returns std::shared_ptr<Promise<T>> uses
// CoroPromise<T> as its promise type: it starts at once on the caller's
// thread, settles its promise when it returns or throws, and carries the
// thread's log context and level bump across suspensions.
//
// Threading: resolve, reject, isResolved, addContinuation and wait may be
// called from any thread. Awaiting coroutines are resumed on the settling
// thread after the state's lock is released, in the order they started
// waiting. wait() blocks its thread: never call it on a thread that has to
// settle the awaited promise (for example a pool whose tasks settle it);
// await there instead.
//
// Ownership: a suspended coroutine keeps the promise it awaits alive, and
// the promise refers to the suspended coroutine. A promise that is never
// settled therefore keeps its awaiters (and itself) alive; whoever creates a
// promise must settle it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/logging/LogContext.h"

namespace promise_detail {

// Stands in for the value of a Promise<void>.
struct VoidValue {};

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, VoidValue, T>;

// Logs an exception that no reader ever saw, at ERROR.
void LogUnobservedException(const std::exception_ptr& exception) noexcept;

}  // namespace promise_detail

template <typename T>
class Promise : public std::enable_shared_from_this<Promise<T>> {
  struct Token {
    explicit Token() = default;
  };

 public:
  class ResolvedTwiceException : public std::logic_error {
   public:
    ResolvedTwiceException() : std::logic_error("Promise was resolved or rejected more than once") {}
  };
  class LostException : public std::logic_error {
   public:
    LostException() : std::logic_error("Promise fell out of scope without resolving or rejecting") {}
  };

  // Use Create(); the state only lives behind a shared handle.
  explicit Promise(Token) {}
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;

  // Settles an abandoned state with LostException and logs an exception that
  // nobody read. Never throws.
  ~Promise();

  static std::shared_ptr<Promise> Create() { return std::make_shared<Promise>(Token{}); }

  // Stores the value, wakes waiters, then resumes awaiting coroutines on this
  // thread. Throws ResolvedTwiceException (and changes nothing) when the state
  // is already settled.
  void resolve(promise_detail::Stored<T> value)
    requires(!std::is_void_v<T>)
  {
    settle(std::move(value), nullptr);
  }
  void resolve()
    requires std::is_void_v<T>
  {
    settle(promise_detail::VoidValue{}, nullptr);
  }

  // As resolve, with an exception. Throws std::invalid_argument (and changes
  // nothing) for an empty exception pointer, which would settle nothing.
  void reject(std::exception_ptr exception) {
    if (!exception) throw std::invalid_argument("Promise rejected without an exception");
    settle(std::nullopt, std::move(exception));
  }

  // True once a value or an exception is stored.
  bool isResolved() const {
    std::lock_guard lock(mutex_);
    return settledLocked();
  }

  // Registers a suspended coroutine to resume when the state settles. Returns
  // false (and registers nothing) when it is already settled: the caller must
  // carry on instead of suspending.
  bool addContinuation(std::coroutine_handle<> coroutine) {
    std::lock_guard lock(mutex_);
    if (settledLocked()) return false;
    continuations_.push_back(coroutine);
    return true;
  }

  // REQUIRES: the state is settled (isResolved() returned true, or an awaiter
  // was resumed). Returns a copy of the value or rethrows the stored
  // exception, marking it observed. May be called more than once.
  T get() const {
    if (exception_) {
      observed_.exchange(true);
      std::rethrow_exception(exception_);
    }
    if (!value_) throw std::logic_error("Promise read before it was settled");
    if constexpr (!std::is_void_v<T>) return *value_;
  }

  // Blocks until the state settles, then behaves as get().
  T wait() const {
    {
      std::unique_lock lock(mutex_);
      settled_.wait(lock, [this] { return settledLocked(); });
    }
    return get();
  }

 private:
  bool settledLocked() const { return value_.has_value() || exception_ != nullptr; }

  void settle(std::optional<promise_detail::Stored<T>> value, std::exception_ptr exception);

  // Resumed after the lock is released, so a resumed coroutine may settle or
  // await further promises (this one included) without deadlock.
  std::vector<std::coroutine_handle<>> continuations_;  // guarded by mutex_
  mutable std::mutex mutex_;
  mutable std::condition_variable settled_;
  // Written once under mutex_ while unsettled; read-only afterwards.
  std::optional<promise_detail::Stored<T>> value_;
  std::exception_ptr exception_;
  mutable std::atomic<bool> observed_{false};
};

template <typename T>
void Promise<T>::settle(std::optional<promise_detail::Stored<T>> value, std::exception_ptr exception) {
  std::vector<std::coroutine_handle<>> continuations;
  {
    std::lock_guard lock(mutex_);
    if (settledLocked()) throw ResolvedTwiceException();
    if (exception) {
      exception_ = std::move(exception);
    } else {
      value_ = std::move(value);
    }
    settled_.notify_all();
    continuations.swap(continuations_);
  }
  // Nothing of this state is touched from here on: a resumed coroutine may
  // release the last handle to it.
  for (const std::coroutine_handle<>& coroutine : continuations) coroutine.resume();
}

template <typename T>
Promise<T>::~Promise() {
  bool settled;
  {
    std::lock_guard lock(mutex_);
    settled = settledLocked();
  }
  if (!settled) settle(std::nullopt, std::make_exception_ptr(LostException()));
  if (exception_ && !observed_.load()) promise_detail::LogUnobservedException(exception_);
}

template <typename T>
using PromisePtr = std::shared_ptr<Promise<T>>;

// Coroutine promise types, base first. The three hooks run at the start of
// the body, at its end (after the result is delivered) and around every
// await (once before a possible suspension, once after resuming).
template <typename T>
class CoroPromisePartialBase {
 public:
  CoroPromisePartialBase() : promise_(Promise<T>::Create()) {}
  virtual ~CoroPromisePartialBase() = default;
  CoroPromisePartialBase(const CoroPromisePartialBase&) = delete;
  CoroPromisePartialBase& operator=(const CoroPromisePartialBase&) = delete;

  PromisePtr<T> get_return_object() { return promise_; }

  // The body starts at once on the caller's thread.
  auto initial_suspend() noexcept {
    struct Start {
      CoroPromisePartialBase* self;
      bool await_ready() const noexcept { return true; }
      void await_suspend(std::coroutine_handle<>) const noexcept {}
      void await_resume() const { self->startHook(); }
    };
    return Start{this};
  }

  // No final suspension: the frame is freed as soon as the body ends.
  auto final_suspend() noexcept {
    struct End {
      CoroPromisePartialBase* self;
      bool await_ready() const noexcept {
        self->endHook();
        return true;
      }
      void await_suspend(std::coroutine_handle<>) const noexcept {}
      void await_resume() const noexcept {}
    };
    return End{this};
  }

  void unhandled_exception() { promise_->reject(std::current_exception()); }

  // co_await on a promise of any result type: suspends until it settles
  // (not at all when it already has), then yields its value or rethrows its
  // exception into the body.
  template <typename U>
  auto await_transform(PromisePtr<U> awaited);

 protected:
  virtual void startHook() {}
  virtual void endHook() noexcept {}
  virtual void awaitHook() {}

  PromisePtr<T> promise_;
};

template <typename T>
template <typename U>
auto CoroPromisePartialBase<T>::await_transform(PromisePtr<U> awaited) {
  struct Awaiter {
    CoroPromisePartialBase* self;
    PromisePtr<U> awaited;

    bool await_ready() {
      self->awaitHook();
      return awaited->isResolved();
    }
    // Once the continuation is registered, another thread may resume (and
    // even finish) this coroutine: nothing of the frame is touched after it.
    bool await_suspend(std::coroutine_handle<> coroutine) { return awaited->addContinuation(coroutine); }
    U await_resume() {
      self->awaitHook();
      return awaited->get();
    }
  };
  return Awaiter{this, std::move(awaited)};
}

template <typename T>
class CoroPromiseBase : public CoroPromisePartialBase<T> {
 public:
  void return_value(T value) { this->promise_->resolve(std::move(value)); }
};

template <>
class CoroPromiseBase<void> : public CoroPromisePartialBase<void> {
 public:
  void return_void() { this->promise_->resolve(); }
};

// Keeps the log context of the request that started the coroutine on
// whichever thread runs its body, and gives every thread its own context
// back when the coroutine suspends or ends there.
template <typename T>
class CoroPromise : public CoroPromiseBase<T> {
 public:
  // The saved context becomes a copy of the starting thread's.
  void captureContext() { saved_ = CaptureLogContext(); }
  // Exchanges the thread's context with the saved one.
  void swapContext() { SwapLogContext(saved_); }
  // Hands the saved context back to the thread.
  void restoreContext() noexcept {
    GetThreadLogContext() = std::move(saved_.list);
    GetThreadLogLevel() = saved_.level;
  }

 protected:
  void startHook() override { captureContext(); }
  void endHook() noexcept override { restoreContext(); }
  void awaitHook() override { swapContext(); }

 private:
  CapturedLogContext saved_;
};

template <typename T, typename... Args>
struct std::coroutine_traits<std::shared_ptr<Promise<T>>, Args...> {
  using promise_type = CoroPromise<T>;
};

// A handle to an object the caller of a decision owns, held for the length
// of the decision without touching the object's shared reference count:
// every thread deciding for one client profile shares that count, and each
// copy of a std::shared_ptr is an atomic operation on its cache line.
// share() gives an owning handle for a record that outlives the decision.
//
// Threading: as the object it points to; the borrowed handle must not change
// while the borrow lasts.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <memory>

template <typename T>
class BorrowedHandle {
 public:
  BorrowedHandle() = default;
  BorrowedHandle(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // Keeps a share of its own (a handle made from a temporary, as tests do).
  template <typename U>
    requires std::convertible_to<U*, T*>
  BorrowedHandle(std::shared_ptr<U> owned)  // NOLINT(google-explicit-constructor)
      : owned_(std::move(owned)), object_(owned_.get()) {}

  // Borrows `handle`. REQUIRES: `handle` outlives every copy of the result
  // and is not reset meanwhile.
  static BorrowedHandle Borrow(const std::shared_ptr<T>& handle) {
    BorrowedHandle made;
    made.borrowed_ = &handle;
    made.object_ = handle.get();
    return made;
  }

  T* get() const { return object_; }
  T& operator*() const { return *object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // An owning handle to the object (empty when there is none).
  std::shared_ptr<T> share() const { return borrowed_ ? *borrowed_ : owned_; }
  // A handle without ownership, for structures that take a shared handle
  // but live only within the decision: copies of it touch no count.
  std::shared_ptr<T> unowned() const { return std::shared_ptr<T>(std::shared_ptr<T>(), object_); }

 private:
  std::shared_ptr<T> owned_;
  const std::shared_ptr<T>* borrowed_ = nullptr;
  T* object_ = nullptr;
};

// A handle to `object` without ownership (see BorrowedHandle::unowned).
// REQUIRES: the object outlives every copy of the handle.
template <typename T>
std::shared_ptr<T> UnownedHandle(T* object) {
  return std::shared_ptr<T>(std::shared_ptr<T>(), object);
}

// A handle to the object `handle` points to, with a count of its own: it
// holds one share of `handle`, and copies of it update only its own count.
// For an owner that hands one widely shared object (a client profile) to
// many short-lived records on its thread (the decisions of one request):
// the object's own count, which every thread writes, then changes once for
// the owner instead of once for each record. Empty for an empty `handle`.
template <typename T>
std::shared_ptr<T> LocalShare(std::shared_ptr<T> handle) {
  if (!handle) return handle;
  T* const object = handle.get();
  return std::shared_ptr<T>(std::make_shared<std::shared_ptr<T>>(std::move(handle)), object);
}

// A share of `handle`'s object (LocalShare) that the calling thread keeps
// for its next calls with the same object, so that the records one thread
// makes for it count on the thread's share instead of on the object's own
// count. For objects many threads hand to records at once (a profile's
// conversion targets). The thread keeps its last kThreadShares objects
// alive until it ends or replaces them; a kept share keeps the object alive,
// so its address names the same object for as long as it is kept. Empty for
// an empty `handle`.
template <typename T>
std::shared_ptr<T> ThreadShare(const std::shared_ptr<T>& handle) {
  constexpr std::size_t kThreadShares = 16;
  struct Kept {
    T* object = nullptr;
    std::shared_ptr<T> share;
  };
  thread_local std::array<Kept, kThreadShares> kept;
  thread_local std::size_t replaceNext = 0;
  T* const object = handle.get();
  if (!object) return handle;
  for (const Kept& entry : kept) {
    if (entry.object == object) return entry.share;
  }
  Kept& slot = kept[replaceNext];
  replaceNext = (replaceNext + 1) % kThreadShares;
  slot = Kept{object, LocalShare(handle)};
  return slot.share;
}

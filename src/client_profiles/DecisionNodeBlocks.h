// The records of one decision tree (item, media, part and stream decisions,
// their output profiles and the texts of their reasons) made side by side in
// a block of memory opened for the decision, instead of in an allocation
// each: a video item's decision makes some nine records, all released
// together when its tree goes.
//
// Each record is still an ordinary shared_ptr with its own counts and may
// outlive the decision and the others; only the memory is shared. When the
// last record made in a block is released, on whatever thread, the block
// becomes that thread's spare for its next decision (one spare a thread,
// freed when the thread ends) or goes back to the allocator. Outside an open
// scope, or for a record that does not fit in a block, MakeDecisionNode is
// std::make_shared.
//
// Threading: a scope and the records made under it belong to the thread
// that opened it until they are made; releasing them is safe anywhere.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace decision_nodes {

// A video item's tree takes about 2.3 KB with its counts: one block holds it.
inline constexpr std::size_t kBlockBytes = 4096 - 32;

// What a block's users start at while a scope fills it: more than the
// records it can hold, so that only the scope letting go can bring it to 0.
inline constexpr std::size_t kFilling = std::size_t{1} << 40;

struct Block {
  // While a scope fills the block: kFilling less the records released so
  // far; after: the records not yet released. The records made are counted
  // apart, by the filling thread alone, and settled when the scope lets go.
  std::atomic<std::size_t> users{kFilling};
  std::size_t made = 0;
  std::size_t used = 0;
  alignas(std::max_align_t) std::byte room[kBlockBytes];
};

// Whether the calling thread is deciding, and the block it fills. Constant
// initialised and trivially destructible: read in line, at any time.
struct ThreadBlocks {
  bool open = false;
  // Its users include the scope (kFilling) until the scope lets go.
  Block* current = nullptr;
  // A block whose records are all gone, kept for the thread's next
  // decision: a thread deciding the items of a listing one after the other
  // takes the same block each time instead of a fresh allocation.
  Block* spare = nullptr;
  bool spareKept = false;
  bool ended = false;
};
constinit inline thread_local ThreadBlocks tThreadBlocks;

// The thread's block when it has no `bytes` left: a fresh one.
Block* FreshBlockWithRoom(std::size_t bytes);

// The calling thread's block with `bytes` left, or nullptr when no scope is
// open on the thread.
inline Block* BlockWithRoom(std::size_t bytes) {
  const ThreadBlocks& thread = tThreadBlocks;
  if (!thread.open) return nullptr;
  if (thread.current && thread.current->used + alignof(std::max_align_t) + bytes <= kBlockBytes) {
    return thread.current;
  }
  return FreshBlockWithRoom(bytes);
}

// Drops one user of `block`; the last one keeps it as the thread's spare or
// frees it.
void Release(Block& block) noexcept;

// Hands out the room of one block; std::allocate_shared keeps a copy beside
// the record to give the room back. Room it cannot give (a record larger or
// more aligned than the caller allowed for) comes from std::allocator.
template <typename T>
class NodeAllocator {
 public:
  using value_type = T;

  explicit NodeAllocator(Block* block) noexcept : block_(block) {}
  template <typename U>
  NodeAllocator(const NodeAllocator<U>& other) noexcept : block_(other.block()) {}

  T* allocate(std::size_t count) {
    const std::size_t start = (block_->used + alignof(T) - 1) & ~(alignof(T) - 1);
    const std::size_t end = start + count * sizeof(T);
    if (alignof(T) > alignof(std::max_align_t) || end > kBlockBytes) return std::allocator<T>().allocate(count);
    block_->used = end;
    ++block_->made;
    return reinterpret_cast<T*>(block_->room + start);
  }

  void deallocate(T* pointer, std::size_t count) noexcept {
    const auto* bytes = reinterpret_cast<const std::byte*>(pointer);
    const std::less<const std::byte*> before;
    if (!before(bytes, block_->room) && before(bytes, block_->room + kBlockBytes)) {
      Release(*block_);
    } else {
      std::allocator<T>().deallocate(pointer, count);
    }
  }

  Block* block() const noexcept { return block_; }

  template <typename U>
  bool operator==(const NodeAllocator<U>& other) const noexcept {
    return block_ == other.block();
  }

 private:
  Block* block_;
};

// What std::allocate_shared puts beside a record: its counts, the
// allocator and padding.
inline constexpr std::size_t kCountsRoom = 64;

}  // namespace decision_nodes

// Opens the calling thread's blocks for the records of one decision until it
// ends; a scope inside an open one leaves that one in charge. The block in
// use is handed back to its records when the scope ends.
class DecisionNodeScope {
 public:
  DecisionNodeScope();
  ~DecisionNodeScope();
  DecisionNodeScope(const DecisionNodeScope&) = delete;
  DecisionNodeScope& operator=(const DecisionNodeScope&) = delete;

 private:
  bool opened_ = false;
};

// A decision record: in the thread's open block when there is one.
template <typename T, typename... Args>
std::shared_ptr<T> MakeDecisionNode(Args&&... args) {
  if (decision_nodes::Block* block = decision_nodes::BlockWithRoom(sizeof(T) + decision_nodes::kCountsRoom)) {
    return std::allocate_shared<T>(decision_nodes::NodeAllocator<T>(block), std::forward<Args>(args)...);
  }
  return std::make_shared<T>(std::forward<Args>(args)...);
}

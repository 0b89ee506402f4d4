#include "client_profiles/DecisionNodeBlocks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// A spare block's room is out of bounds under AddressSanitizer until it is
// taken again: a record read after its release shows there.
void CloseRoom([[maybe_unused]] decision_nodes::Block& block) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(block.room, decision_nodes::kBlockBytes);
#endif
}

void OpenRoom([[maybe_unused]] decision_nodes::Block& block) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(block.room, decision_nodes::kBlockBytes);
#endif
}

// Trivially destructible, so that a record released while the thread's
// objects are being destroyed (or after) can still ask for it.
struct ThreadBlocks {
  bool open = false;
  // The block being filled; the scope holds one user of it.
  decision_nodes::Block* current = nullptr;
  // A block whose records are all gone, kept for the thread's next
  // decision: a thread deciding the items of a listing one after the other
  // takes the same block each time instead of a fresh allocation.
  decision_nodes::Block* spare = nullptr;
  bool spareKept = false;
  bool ended = false;
};

thread_local ThreadBlocks tNodeBlocks;

// Frees the thread's spare block when the thread ends; from then on a
// block released on the thread is freed at once.
struct SpareBlockRelease {
  ~SpareBlockRelease() {
    tNodeBlocks.ended = true;
    if (!tNodeBlocks.spare) return;
    OpenRoom(*tNodeBlocks.spare);
    const std::unique_ptr<decision_nodes::Block> spare(tNodeBlocks.spare);
    tNodeBlocks.spare = nullptr;
  }
  bool armed = false;
};

thread_local SpareBlockRelease tSpareBlockRelease;

void DropCurrentBlock() {
  if (tNodeBlocks.current) decision_nodes::Release(*tNodeBlocks.current);
  tNodeBlocks.current = nullptr;
}

// Owned by its users from here: the last Release frees or keeps it.
decision_nodes::Block* FreshBlock() {
  if (decision_nodes::Block* spare = tNodeBlocks.spare) {
    tNodeBlocks.spare = nullptr;
    OpenRoom(*spare);
    spare->users.store(1, std::memory_order_relaxed);
    spare->used = 0;
    return spare;
  }
  return std::make_unique_for_overwrite<decision_nodes::Block>().release();
}

}  // namespace

namespace decision_nodes {

Block* BlockWithRoom(std::size_t bytes) {
  if (!tNodeBlocks.open) return nullptr;
  Block* current = tNodeBlocks.current;
  if (current && current->used + alignof(std::max_align_t) + bytes <= kBlockBytes) return current;
  if (bytes > kBlockBytes) return nullptr;
  DropCurrentBlock();
  tNodeBlocks.current = FreshBlock();
  return tNodeBlocks.current;
}

void Release(Block& block) noexcept {
  if (block.users.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  ThreadBlocks& thread = tNodeBlocks;
  if (!thread.spare && !thread.ended) {
    if (!thread.spareKept) {
      // Makes the thread free its spare when it ends.
      tSpareBlockRelease.armed = true;
      thread.spareKept = true;
    }
    CloseRoom(block);
    thread.spare = &block;
    return;
  }
  const std::unique_ptr<Block> last(&block);
}

}  // namespace decision_nodes

DecisionNodeScope::DecisionNodeScope() {
  if (tNodeBlocks.open) return;
  tNodeBlocks.open = true;
  opened_ = true;
}

DecisionNodeScope::~DecisionNodeScope() {
  if (!opened_) return;
  DropCurrentBlock();
  tNodeBlocks.open = false;
}

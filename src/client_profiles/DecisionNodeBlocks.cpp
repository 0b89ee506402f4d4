#include "client_profiles/DecisionNodeBlocks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using decision_nodes::Block;
using decision_nodes::tThreadBlocks;

static_assert(sizeof(Block) == 4096);

// A spare block's room is out of bounds under AddressSanitizer until it is
// taken again: a record read after its release shows there.
void CloseRoom([[maybe_unused]] Block& block) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(block.room, decision_nodes::kBlockBytes);
#endif
}

void OpenRoom([[maybe_unused]] Block& block) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(block.room, decision_nodes::kBlockBytes);
#endif
}

// Frees the thread's spare block when the thread ends; from then on a
// block released on the thread is freed at once.
struct SpareBlockRelease {
  ~SpareBlockRelease() {
    tThreadBlocks.ended = true;
    if (!tThreadBlocks.spare) return;
    OpenRoom(*tThreadBlocks.spare);
    const std::unique_ptr<Block> spare(tThreadBlocks.spare);
    tThreadBlocks.spare = nullptr;
  }
  bool armed = false;
};

thread_local SpareBlockRelease tSpareBlockRelease;

// `block` has no user left: the thread's spare, or freed.
void Retire(Block& block) {
  auto& thread = tThreadBlocks;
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

// The scope lets go of the block it filled: its users become the records
// made in it that are not yet released.
void SettleCurrentBlock() {
  Block* current = tThreadBlocks.current;
  if (!current) return;
  tThreadBlocks.current = nullptr;
  const std::size_t scopeShare = decision_nodes::kFilling - current->made;
  if (current->users.fetch_sub(scopeShare, std::memory_order_acq_rel) == scopeShare) Retire(*current);
}

// Owned by its users from here: the last one retires it.
Block* FreshBlock() {
  Block* block = tThreadBlocks.spare;
  if (block) {
    tThreadBlocks.spare = nullptr;
    OpenRoom(*block);
  } else {
    block = std::make_unique_for_overwrite<Block>().release();
  }
  block->users.store(decision_nodes::kFilling, std::memory_order_relaxed);
  block->made = 0;
  block->used = 0;
  return block;
}

}  // namespace

namespace decision_nodes {

Block* FreshBlockWithRoom(std::size_t bytes) {
  if (bytes > kBlockBytes) return nullptr;
  SettleCurrentBlock();
  tThreadBlocks.current = FreshBlock();
  return tThreadBlocks.current;
}

void Release(Block& block) noexcept {
  if (block.users.fetch_sub(1, std::memory_order_acq_rel) == 1) Retire(block);
}

}  // namespace decision_nodes

DecisionNodeScope::DecisionNodeScope() {
  if (tThreadBlocks.open) return;
  tThreadBlocks.open = true;
  opened_ = true;
}

DecisionNodeScope::~DecisionNodeScope() {
  if (!opened_) return;
  SettleCurrentBlock();
  tThreadBlocks.open = false;
}

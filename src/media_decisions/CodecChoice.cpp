// Choosing an implementation for a codec requirement: hardware candidates
// (tested once, verdicts kept) before software ones, and the hardware API a
// decoder works with on this machine.
#include "media_decisions/CodecManager.h"

#include <optional>

#include "foundation/logging/HeldLogLines.h"
#include "media_decisions/CodecAvailabilityScope.h"
#include "media_decisions/CodecRequirements.h"
#include "media_decisions/CodecTables.h"
#include "media_decisions/DecisionReuse.h"
#include "media_decisions/LibavExtensions.h"
#include "media_decisions/SampleRateRules.h"

namespace {

constexpr int32_t kVendorNvidia = 2;
constexpr int32_t kVendorOther = 4;
constexpr uint64_t kGpuCapabilityVaapi = 1u << 0;

bool ApiAllowed(std::string_view tag, const CodecRequirements& requirements) {
  if (!requirements.gpu || requirements.gpu->vendor == kVendorOther) return true;
  if (tag == "vaapi") return (requirements.gpu->flags & kGpuCapabilityVaapi) != 0;
  if (tag == "nvdec" || tag == "nvenc") return requirements.gpu->vendor == kVendorNvidia;
  return true;
}

std::string GpuName(const CodecRequirements& requirements) {
  return requirements.gpu ? requirements.gpu->id : std::string();
}

}  // namespace

bool CodecManager::runCodecTest(const std::string& implementation, const CodecRequirements& requirements,
                                const std::string& api) {
  return codecTest_(implementation, requirements, api);
}

std::string CodecManager::chooseCodec(const CodecRequirements& requirements) { return choose(requirements, nullptr); }

std::string CodecManager::chooseCodec(const CodecRequirements& requirements, bool& available) {
  return choose(requirements, &available);
}

std::string CodecManager::choose(const CodecRequirements& requirements, bool* available) {
  // The rows of the requirement's codec, in table order.
  const auto rows = CodecRowsForCodec(requirements.codec, requirements.direction);
  if (requirements.hardwareWanted) {
    const CodecTableEntry* fallback = nullptr;
    for (const CodecTableEntry* rowInTable : rows) {
      const CodecTableEntry& row = *rowInTable;
      if (!row.tag || !ApiAllowed(row.tag, requirements)) continue;
      if (row.profiles && !CodecRowListsProfile(row, requirements.profile)) continue;
      const VerdictKey key(row.implementation, requirements.profile, requirements.direction, GpuName(requirements));
      std::optional<bool> verdict;
      {
        const std::shared_lock lock(verdictMutex_);
        if (const auto cached = verdicts_.find(key); cached != verdicts_.end()) verdict = cached->second;
      }
      if (!verdict) {
        // A decision made again would find the verdict; what the test logs
        // is written whatever the decision holds back.
        DecisionReuseWatch::MarkNotReusable();
        const HeldLogLines::Scope written(nullptr);
        // Tested under the exclusive lock so that each candidate is tested once.
        const std::lock_guard lock(verdictMutex_);
        if (const auto cached = verdicts_.find(key); cached != verdicts_.end()) {
          verdict = cached->second;
        } else {
          verdict = runCodecTest(row.implementation, requirements, "");
          verdicts_.emplace(key, *verdict);
        }
      }
      const bool passed = *verdict;
      if (!passed) continue;
      if (requirements.direction == Encoder && requirements.sampleRate > 0) {
        int32_t lowest = 0;
        SupportedSampleRate(row.implementation, lowest);
        if (requirements.sampleRate < lowest) continue;
      }
      const CodecTableEntry* chosen = &row;
      if (IsCodecFallbackTag(row.tag)) {
        if (!fallback) {
          fallback = &row;
          continue;
        }
      }
      if (available) *available = isCodecAvailable(chosen->implementation, requirements.direction);
      return chosen->implementation;
    }
    if (fallback) {
      if (available) *available = isCodecAvailable(fallback->implementation, requirements.direction);
      return fallback->implementation;
    }
  }

  // Rows that share an implementation share its module and download flag:
  // a row's availability is that of its implementation.
  const char* firstCandidate = nullptr;
  for (const CodecTableEntry* rowInTable : rows) {
    const CodecTableEntry& row = *rowInTable;
    if (row.tag && std::string_view(row.tag) != "mlw") continue;
    if (row.profiles && !requirements.skipProfileCheck && !CodecRowListsProfile(row, requirements.profile)) continue;
    if (isRowAvailable(row, requirements.direction)) {
      if (available) *available = true;
      return row.implementation;
    }
    if (!firstCandidate) firstCandidate = row.implementation;
  }
  if (available) *available = false;
  return firstCandidate ? firstCandidate : std::string();
}

std::string CodecManager::chooseHardwareDecoder(std::string& decoderName, const CodecRequirements& requirements) {
  const std::string renamed = decoderName == "libdav1d" ? std::string("av1") : decoderName;
  const std::lock_guard lock(hardwareDecoderMutex_);
  const HardwareDecoderKey key(renamed, requirements.profile, GpuName(requirements));
  if (const auto cached = hardwareDecoders_.find(key); cached != hardwareDecoders_.end()) {
    decoderName = renamed;
    return cached->second;
  }
  // A decision made again would find what this one fetches and caches;
  // what the fetch and the tests log is written whatever the decision holds
  // back.
  DecisionReuseWatch::MarkNotReusable();
  const HeldLogLines::Scope written(nullptr);
  const CodecTableEntry* decoderRow = FindCodecRowByImplementation(renamed, Decoder);
  if (!decoderRow) return {};
  for (const CodecTableEntry& row : HardwareDecoderCodecTable()) {
    if (std::string_view(decoderRow->codec) != row.codec) continue;
    if (!ApiAllowed(row.tag, requirements)) continue;
    if (row.profiles && !CodecRowListsProfile(row, requirements.profile)) continue;
    if (decoderRow->downloadable) {
      // Blocks this request thread; a failed download still lets the test
      // below decide.
      fetchCodecIfNeededP(decoderRow->implementation, Decoder)->wait();
      CodecAvailabilityScope::Forget();
      av_set_needs_rescan();
    }
    if (runCodecTest(decoderRow->implementation, requirements, row.tag)) {
      hardwareDecoders_.emplace(key, row.tag);
      decoderName = renamed;
      return row.tag;
    }
  }
  return {};
}

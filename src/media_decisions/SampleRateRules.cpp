/*
 * Maps an encoder name and a requested rate to a rate that encoder takes, rewriting the caller's
 * value in place. Encoders with a fixed table are found through ListedRates; an empty span from it
 * sends the name on to the per-encoder clamps and rounding, and last to the general clamp.
 */
#include "media_decisions/SampleRateRules.h"

#include <algorithm>
#include <climits>
#include <span>

namespace {

constexpr int32_t kOpusRates[] = {8000, 12000, 16000, 24000, 48000};
constexpr int32_t kAacRates[] = {7350, 8000, 11025, 12000, 16000, 22050, 24000,
                                 32000, 44100, 48000, 64000, 88200, 96000};
constexpr int32_t kAacAtRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr int32_t kAacMfRates[] = {44100, 48000};
constexpr int32_t kAc3Rates[] = {32000, 44100, 48000};

std::span<const int32_t> ListedRates(std::string_view encoder) {
  if (encoder == "libopus") return kOpusRates;
  if (encoder == "aac") return kAacRates;
  if (encoder == "aac_at" || encoder == "libmp3lame") return kAacAtRates;
  if (encoder == "aac_mf") return kAacMfRates;
  if (encoder == "mp3_mf" || encoder == "ac3" || encoder == "eac3") return kAc3Rates;
  return {};
}

}  // namespace

void SupportedSampleRate(std::string_view encoder, int32_t& sampleRate) {
  if (const std::span<const int32_t> rates = ListedRates(encoder); !rates.empty()) {
    // The tables ascend, so the last entry is the highest rate; without this step a 0 would match
    // the first and lowest entry.
    if (sampleRate == 0) sampleRate = rates.back();
    // For "libopus", 44100 gives 48000 and 12001 gives 16000.
    const auto fitting = std::find_if(rates.begin(), rates.end(), [&](int32_t rate) { return rate >= sampleRate; });
    sampleRate = fitting == rates.end() ? rates.back() : *fitting;
  } else if (encoder == "libvorbis") {
    sampleRate = std::clamp(sampleRate, 8000, 48000);
  } else if (encoder == "flac") {
    if (sampleRate > 655339) {
      sampleRate = 655340;
    } else if (sampleRate >= 65535 && sampleRate % 10 != 0) {
      // Rounds up to the next multiple of 10: 65537 becomes 65540, and 655339 becomes 655340, the
      // cap of the branch above.
      sampleRate += 10 - sampleRate % 10;
    }
  } else if (encoder == "ac3_mlw" || encoder == "eac3_mlw" || encoder == "ac3_mf") {
    sampleRate = 48000;
  } else if (encoder == "wmav2") {
    sampleRate = std::clamp(sampleRate, 0, 48000);
  } else {
    sampleRate = std::clamp(sampleRate, 0, INT_MAX);
  }
}

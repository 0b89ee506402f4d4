/*
 * Turns texts and masks into small layouts that own nothing, using libav for the parsing and the
 * channel tables. Each libav layout lives on the stack of one call and ends in Reduce or, after a
 * failed parse, in an explicit uninit, so no libav allocation outlives the call. Texts pass
 * through a memo private to the thread first, which therefore needs no lock.
 */
#include "media_decisions/ChannelLayout.h"

#include <cstring>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

namespace MediaCommon {

namespace {

std::string ErrorText(int code) {
  char buffer[64] = {};
  av_strerror(code, buffer, sizeof(buffer));
  return buffer;
}

}  // namespace

FFException::FFException(int code) : std::runtime_error(ErrorText(code)), code_(code) {}

}  // namespace MediaCommon

namespace {

void ThrowForLibavResult(int result) {
  // Must come before the general test, because AVERROR(ENOMEM) is negative too.
  if (result == AVERROR(ENOMEM)) throw std::bad_alloc();
  if (result < 0) throw MediaCommon::FFException(result);
}

// Accepts digits only, so "5.1", "+3" and "0" return false and go to libav's name parser instead.
bool ParseNonZeroMask(const char* text, uint64_t& mask) {
  if (*text == '\0') return false;
  uint64_t value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*c - '0');
    // Checked before multiplying, so the value cannot wrap: 18446744073709551615 is accepted, and
    // one more is refused at its last digit.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  mask = value;
  return value != 0;
}

// Copies what the decisions read and frees libav's copy (a custom order
// owns a channel map).
ChannelLayout Reduce(AVChannelLayout& layout) {
  ChannelLayout reduced;
  reduced.order = static_cast<int>(layout.order);
  reduced.channels = layout.nb_channels;
  // The mask shares a union with the custom order's map pointer, so it is read for the native
  // order only. All fields must be copied before the uninit below, which clears the layout.
  reduced.mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  av_channel_layout_uninit(&layout);
  return reduced;
}

// The last few texts libav accepted on this thread and their layouts: a
// listing repeats a handful of layout names ("stereo", "5.1(side)") and
// libav's parse compares a name against its whole table. Refused texts are
// not kept, so they reach libav (and raise) every time.
class ParsedLayoutMemo {
 public:
  const ChannelLayout* find(const char* text, std::size_t size) const {
    for (const Entry& entry : entries_) {
      // Stored texts have no terminator, so the length must match first. The zero test keeps an
      // empty text from matching an unused entry.
      if (entry.size == size && size != 0 && std::memcmp(entry.text, text, size) == 0) return &entry.layout;
    }
    return nullptr;
  }
  void keep(const char* text, std::size_t size, const ChannelLayout& layout) {
    if (size == 0 || size > kLongestText) return;
    // Entries are replaced in turn, whether or not they were found lately: the fifth text kept
    // overwrites the first.
    Entry& entry = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    std::memcpy(entry.text, text, size);
    entry.size = static_cast<uint8_t>(size);
    entry.layout = layout;
  }

 private:
  static constexpr std::size_t kEntries = 4;
  // Also keeps every stored length within the uint8_t size field.
  static constexpr std::size_t kLongestText = 31;
  struct Entry {
    char text[kLongestText];
    uint8_t size = 0;  // 0: unused
    ChannelLayout layout;
  };
  Entry entries_[kEntries];
  std::size_t next_ = 0;
};

ChannelLayout ParseChannelLayout(const char* text) {
  AVChannelLayout layout = {};
  uint64_t mask = 0;
  const int result = ParseNonZeroMask(text, mask) ? av_channel_layout_from_mask(&layout, mask)
                                                  : av_channel_layout_from_string(&layout, text);
  if (result < 0) {
    // Released here because the throw below skips Reduce.
    av_channel_layout_uninit(&layout);
    ThrowForLibavResult(result);
  }
  return Reduce(layout);
}

}  // namespace

ChannelLayout ChannelLayoutFromString(const char* text) {
  if (!text) return {};
  thread_local ParsedLayoutMemo memo;
  const std::size_t size = std::strlen(text);
  if (const ChannelLayout* kept = memo.find(text, size)) return *kept;
  const ChannelLayout layout = ParseChannelLayout(text);
  memo.keep(text, size, layout);
  return layout;
}

ChannelLayout MakeChannelLayout(uint64_t mask) {
  AVChannelLayout layout = {};
  ThrowForLibavResult(av_channel_layout_from_mask(&layout, mask));
  return Reduce(layout);
}

int ChannelCountForMask(uint64_t mask) {
  // Answers 0 itself, since libav refuses an empty mask and the call below would throw.
  if (mask == 0) return 0;
  AVChannelLayout layout = {};
  ThrowForLibavResult(av_channel_layout_from_mask(&layout, mask));
  return Reduce(layout).channels;
}

uint64_t DefaultChannelLayoutMask(int channels) {
  AVChannelLayout layout = {};
  // Reports no error: for a count without a default layout libav leaves the order unspecified,
  // which Reduce turns into mask 0.
  av_channel_layout_default(&layout, channels);
  return Reduce(layout).mask;
}

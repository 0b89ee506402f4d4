#include "media_decisions/ChannelLayout.h"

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
  if (result == AVERROR(ENOMEM)) throw std::bad_alloc();
  if (result < 0) throw MediaCommon::FFException(result);
}

bool ParseNonZeroMask(const char* text, uint64_t& mask) {
  if (*text == '\0') return false;
  uint64_t value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(*c - '0');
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
  reduced.mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  av_channel_layout_uninit(&layout);
  return reduced;
}

}  // namespace

ChannelLayout ChannelLayoutFromString(const char* text) {
  if (!text) return {};
  AVChannelLayout layout = {};
  uint64_t mask = 0;
  const int result = ParseNonZeroMask(text, mask) ? av_channel_layout_from_mask(&layout, mask)
                                                  : av_channel_layout_from_string(&layout, text);
  if (result < 0) {
    av_channel_layout_uninit(&layout);
    ThrowForLibavResult(result);
  }
  return Reduce(layout);
}

ChannelLayout MakeChannelLayout(uint64_t mask) {
  AVChannelLayout layout = {};
  ThrowForLibavResult(av_channel_layout_from_mask(&layout, mask));
  return Reduce(layout);
}

int ChannelCountForMask(uint64_t mask) {
  if (mask == 0) return 0;
  AVChannelLayout layout = {};
  ThrowForLibavResult(av_channel_layout_from_mask(&layout, mask));
  return Reduce(layout).channels;
}

uint64_t DefaultChannelLayoutMask(int channels) {
  AVChannelLayout layout = {};
  av_channel_layout_default(&layout, channels);
  return Reduce(layout).mask;
}

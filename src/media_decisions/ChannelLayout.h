// Channel layouts as the decision engine reads them from main-server texts,
// and the error raised for a failed libav call.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace MediaCommon {

// A failed libav call: the message is av_strerror's text for the code.
class FFException : public std::runtime_error {
 public:
  explicit FFException(int code);
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace MediaCommon

// A libav channel layout reduced to what the decisions read. `order` is
// libav's channel order (0 unspecified, 1 native, 2 custom, 3 ambisonic);
// `mask` is meaningful for the native order only.
struct ChannelLayout {
  int order = 0;
  int channels = 0;
  uint64_t mask = 0;
};

// No text (nullptr): the empty layout. A whole non-zero unsigned decimal
// number: libav's layout for that channel mask. Anything else: libav's parse
// of the text ("stereo", "5.1(side)", ...). THROWS std::bad_alloc when libav
// runs out of memory, MediaCommon::FFException for any other libav refusal.
ChannelLayout ChannelLayoutFromString(const char* text);
// libav's native layout for a channel mask. THROWS std::bad_alloc when libav
// runs out of memory, MediaCommon::FFException with libav's code for any
// other refusal, an empty mask (0) included. Channel masks computed from
// main-server texts can be anything, so the decisions that call this catch
// the exception rather than let it leave the decision.
ChannelLayout MakeChannelLayout(uint64_t mask);
// The number of channels in a mask (libav's count). THROWS as above.
int ChannelCountForMask(uint64_t mask);
// libav's default native layout mask for `channels` channels (0 when libav
// has none).
uint64_t DefaultChannelLayoutMask(int channels);

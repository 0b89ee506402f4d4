// Test hooks of TestCodec: this machine has no graphics device, so tests
// replace the libav calls that need one (device creation, frame-pool set-up)
// and the sample test's allocations, and the loading of libavcodec. Not for
// production code.
#pragma once

#include <functional>

struct AVBufferRef;
struct AVDictionary;
struct AVFrame;
struct AVPacket;
struct LibavcodecFunctions;

struct CodecTestSeam {
  // Stands in for av_hwdevice_ctx_create (deviceType is an AVHWDeviceType).
  std::function<int(AVBufferRef** device, int deviceType, const char* argument, AVDictionary* options)> createDevice;
  // Stands in for av_hwframe_ctx_init.
  std::function<int(AVBufferRef* frames)> initFrames;
  // Stands in for av_new_packet of the sample's payload.
  std::function<int(AVPacket* packet, int size)> allocatePacketPayload;
  // Stands in for av_frame_alloc of the frame the sample decodes into.
  std::function<AVFrame*()> allocateFrame;
  // Stands in for the process's libavcodec (ProcessLibavcodec); null acts as
  // a library that could not be loaded.
  std::function<const LibavcodecFunctions*()> libavcodec{};
};

// Installs the hooks for every later TestCodec call; members left empty use
// libav itself. An empty CodecTestSeam restores libav throughout.
void SetCodecTestSeamForTesting(CodecTestSeam seam);

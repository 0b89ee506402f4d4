/*
 * Probes one libavcodec implementation by taking it step by step towards real use and giving up at
 * the first step that fails. TestCodec fills a codec context, has SetUpHardware bind a device to
 * it before the codec is opened, and passes a few hardware decoders on to DecodeSample for a trial
 * decode. The order matters: the frame pool copies the picture size from the context, and the open
 * call reads the device, profile and extra data. The only shared state is the installed test seam,
 * which each probe copies once at its start.
 */
#include "media_decisions/CodecTest.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/threads/NoDestructor.h"
#include "media_decisions/CodecRequirements.h"
#include "media_decisions/CodecTestSeam.h"
#include "media_decisions/LazyLibavcodec.h"

namespace {

// A VC-1 sequence header and entry points.
constexpr const char* kVc1ExtraData =
    "0000010fc2c00570478a057811e313e0004002200080020000c001e0010001c0014001a00180018001c00160020001400240012002800"
    "10002c000e0030000c0034000a00380008003c0006004000040044000280000010e1863434b536b838b9babbbd3dbebf3fc142c4415c"
    "11c800000010e18639ba3bbd3dbe3ec04141c34444c5c6c849415c11c80";
// FromHex turns these eight digits into 4 bytes; they are attached only to the decoder named
// "av1".
constexpr const char* kAv1ExtraData = "811f0c00";
// One HEVC Main 10 access unit with its parameter sets.
constexpr const char* kHevcSample =
    "0000000140010c01ffff02200000030090000003000003003c998a02400000000142010102200000030090000003000003003ca00a08"
    "0f1365998a924211af016808000003000800000300c840000000014401c176b662400000012801af0652135da0fdc7bfe9d6513d70dc"
    "12311057c0a282462b468ae44c93188b800016b0870000030000030009f8";
// One AV1 temporal unit.
constexpr const char* kAv1Sample = "12000a0a0000000337ffe7ffce023214100090000020000a000008367bbb80e23d9d2640";

// DecodeSample's own verdicts, next to the codes libav returns. TestCodec compares the result with
// 0 and logs it, so the exact values matter only to a reader of the log.
constexpr int kErrorNotSupported = -95;
constexpr int kErrorInvalid = -22;
// Bits of the GPU's `flags` that choose the VAAPI driver name in SetUpHardware. This one is tested
// first, so a GPU with both bits set gets "i965".
constexpr uint64_t kGpuCapabilityIntelVaapiDriver = 1u << 10;
constexpr uint64_t kGpuCapabilityIntelMediaDriver = 1u << 11;

// Takes lowercase digits only, as the nibble arithmetic has no case for 'A' to 'F'. Digits are
// read in pairs, the high one first: "1f" gives 1 << 4 | 15 = 31. A last digit without a partner
// is dropped, and empty text gives no bytes.
std::vector<uint8_t> FromHex(const char* hex) {
  std::vector<uint8_t> bytes;
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    bytes.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return bytes;
}

struct SeamState {
  std::mutex mutex;
  CodecTestSeam seam;  // guarded by mutex
};

// Made at the first call, which the language makes safe between threads, and not destroyed at
// exit, so a late probe still finds a live mutex.
SeamState& Seam() {
  static NoDestructor<SeamState> state;
  return *state;
}

// Returns a copy, so the hooks run without the mutex held: a slow hook blocks nobody, and a seam
// installed in the middle of a probe does not change that probe.
CodecTestSeam CurrentSeam() {
  SeamState& state = Seam();
  const std::lock_guard lock(state.mutex);
  return state.seam;
}

// av_strerror also writes a generic text for a code it does not know, so the result is usable
// without checking its return value. Texts longer than 63 characters are cut.
std::string LibavErrorText(int code) {
  char buffer[64] = {};
  av_strerror(code, buffer, sizeof(buffer));
  return buffer;
}

// The free function is carried along because libavcodec is reached through a table of function
// pointers: a context must go back to the same library, or test double, that allocated it.
// PacketFree does likewise, while the libavutil deleters below call their functions directly.
struct ContextFree {
  void (*freeContext)(AVCodecContext**);
  void operator()(AVCodecContext* context) const { freeContext(&context); }
};
struct PacketFree {
  void (*freePacket)(AVPacket**);
  void operator()(AVPacket* packet) const { freePacket(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
// Drops one reference only; the device or frame pool lives on while a codec context or another
// buffer still refers to it.
struct BufferUnref {
  void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct DictionaryFree {
  void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;

struct HardwareApi {
  AVHWDeviceType deviceType;
  AVPixelFormat pixelFormat;
};

// Both NVIDIA names lead to the same CUDA device and pixel format, since decoding and encoding
// share that device type. `found` is left untouched when the result is false.
bool FindHardwareApi(const std::string& api, HardwareApi& found) {
  if (api == "vaapi") {
    found = {AV_HWDEVICE_TYPE_VAAPI, AV_PIX_FMT_VAAPI};
    return true;
  }
  if (api == "nvdec" || api == "nvenc") {
    found = {AV_HWDEVICE_TYPE_CUDA, AV_PIX_FMT_CUDA};
    return true;
  }
  return false;
}

// Binds a hardware device, and for encoders a frame pool, to a context that is not yet open. The
// context's width and height must already be set, because the pool copies them. The context takes
// over the references only after every step has succeeded, so a failure leaves it unchanged and
// the local owners release what was made.
bool SetUpHardware(AVCodecContext* context, bool encoder, const std::string& api, const CodecRequirements& requirements,
                   const CodecTestSeam& seam) {
  const SettingsSource& settings = GetSettings();
  const std::string vaapiDriver = settings.getString("VaapiDriver");
  const std::string vaapiKernelDriver = settings.getString("VaapiKernelDriver");
  HardwareApi hardware{};
  if (!FindHardwareApi(api, hardware)) {
    Log::Printf(LogLevel::Error, "unknown hwaccel type '%s'", api.c_str());
    return false;
  }
  AVDictionary* rawOptions = nullptr;
  // Owns the address of rawOptions rather than its value: av_dict_set allocates the dictionary and
  // may change the pointer, and the deleter must free whatever it points to at the end.
  std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> options(&rawOptions,
                                                                     [](AVDictionary** d) { av_dict_free(d); });
  if (api == "vaapi") {
    std::string driver = vaapiDriver;
    // A driver named in the settings wins over the GPU's flags. With neither, no "driver" option
    // is set and the choice is left to libav.
    if (driver.empty() && requirements.gpu) {
      if (requirements.gpu->flags & kGpuCapabilityIntelVaapiDriver) {
        driver = "i965";
      } else if (requirements.gpu->flags & kGpuCapabilityIntelMediaDriver) {
        driver = "iHD";
      }
    }
    if (!driver.empty()) av_dict_set(&rawOptions, "driver", driver.c_str(), 0);
    if (!vaapiKernelDriver.empty()) av_dict_set(&rawOptions, "kernel_driver", vaapiKernelDriver.c_str(), 0);
  }
  const std::string argument = requirements.gpu ? GPU::GetHardwareDeviceArgument(*requirements.gpu, api) : std::string();
  Log::Format(LogLevel::Debug, "Codecs: hardware transcoding: testing API {} for device '{}' ({})", api, argument,
              requirements.gpu ? requirements.gpu->model : std::string());

  AVBufferRef* rawDevice = nullptr;
  // A null device name makes libav open its default device; this happens when the requirements
  // name no GPU or its argument is empty.
  const char* deviceArgument = argument.empty() ? nullptr : argument.c_str();
  const int created = seam.createDevice
                          ? seam.createDevice(&rawDevice, hardware.deviceType, deviceArgument, rawOptions)
                          : av_hwdevice_ctx_create(&rawDevice, hardware.deviceType, deviceArgument, rawOptions, 0);
  BufferPtr device(rawDevice);
  if (created < 0 || !device) {
    Log::Printf(LogLevel::Debug,
                "Codecs: hardware transcoding: opening hw device failed - probably not supported by this system, "
                "error: %s",
                LibavErrorText(created).c_str());
    return false;
  }
  // Encoders are given hardware frames as input and need the pool's description before they open;
  // decoders set up their own pool from the device.
  if (encoder) {
    BufferPtr frames(av_hwframe_ctx_alloc(device.get()));
    if (!frames) {
      Log::Printf(LogLevel::Error, "Codecs: hardware transcoding: av_hwframe_ctx_alloc() failed");
      return false;
    }
    auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
    framesContext->format = hardware.pixelFormat;
    framesContext->sw_format = AV_PIX_FMT_NV12;
    framesContext->width = context->width;
    framesContext->height = context->height;
    // One surface is enough, as the probe never encodes a picture.
    framesContext->initial_pool_size = 1;
    const int initialised = seam.initFrames ? seam.initFrames(frames.get()) : av_hwframe_ctx_init(frames.get());
    if (initialised < 0) {
      Log::Printf(LogLevel::Debug, "Codecs: hardware transcoding: allocating frames failed, error: %s",
                  LibavErrorText(initialised).c_str());
      return false;
    }
    context->hw_frames_ctx = frames.release();
  }
  context->hw_device_ctx = device.release();
  context->pix_fmt = hardware.pixelFormat;
  return true;
}

// The buffer must come from libav's allocator because freeing the context also frees its
// extradata. The zeroed padding is there for libavcodec's bit readers, which may read past the
// end, and is not counted in extradata_size: 4 bytes of data give a size of 4 in a larger block.
void AttachExtraData(AVCodecContext* context, const std::vector<uint8_t>& data) {
  auto* copy = static_cast<uint8_t*>(av_mallocz(data.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, data.data(), data.size());
  context->extradata = copy;
  context->extradata_size = static_cast<int>(data.size());
}

// Decodes the sample and reports whether a hardware frame format comes out.
// Returns 0 for a pass, else a libav error code. An allocation failure is a
// failure, never a pass.
int DecodeSample(const LibavcodecFunctions& libavcodec, AVCodecContext* context, const std::vector<uint8_t>& sample,
                 const CodecTestSeam& seam) {
  std::unique_ptr<AVPacket, PacketFree> packet(libavcodec.allocPacket(), PacketFree{libavcodec.freePacket});
  if (!packet) throw std::bad_alloc();
  const int size = static_cast<int>(sample.size());
  const int reserved = seam.allocatePacketPayload ? seam.allocatePacketPayload(packet.get(), size)
                                                  : libavcodec.newPacket(packet.get(), size);
  // Returning here keeps the copy below from writing to a payload that was never allocated.
  if (reserved < 0) return reserved;
  std::memcpy(packet->data, sample.data(), sample.size());
  if (const int sent = libavcodec.sendPacket(context, packet.get()); sent < 0) {
    Log::Printf(LogLevel::Debug, "Codecs: dummy-frame send test failed");
    return sent;
  }
  std::unique_ptr<AVFrame, FrameFree> frame(seam.allocateFrame ? seam.allocateFrame() : av_frame_alloc());
  if (!frame) return AVERROR(ENOMEM);
  const int received = libavcodec.receiveFrame(context, frame.get());
  // EAGAIN is no failure: only one packet was sent and the decoder was not drained, so it may be
  // waiting for more input before it gives out a picture.
  if (received != 0 && received != AVERROR(EAGAIN)) {
    Log::Printf(LogLevel::Debug, "Codecs: dummy-frame receive test failed");
    return received;
  }
  // The verdict comes from the context's pixel format, not from the frame, so it can also be
  // reached after EAGAIN. A decoder that fell back to software while parsing the sample has
  // changed this format to one without the hardware flag.
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(context->pix_fmt);
  if (!descriptor) {
    Log::Printf(LogLevel::Warn, "Codecs: unknown pixel format descriptor returned");
    return kErrorInvalid;
  }
  if (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) {
    Log::Printf(LogLevel::Debug, "Codecs: dummy-frame test succeeded");
    return 0;
  }
  Log::Printf(LogLevel::Debug, "Codecs: dummy-frame test returned software frame");
  return kErrorNotSupported;
}

}  // namespace

void SetCodecTestSeamForTesting(CodecTestSeam seam) {
  SeamState& state = Seam();
  const std::lock_guard lock(state.mutex);
  state.seam = std::move(seam);
}

// `api` is taken by value because the name's suffix may replace it below. Each early return
// releases the context through its owner.
bool TestCodec(const std::string& implementation, const CodecRequirements& requirements, std::string api) {
  const bool encoder = requirements.direction == kCodecEncoder;
  const char* role = encoder ? "encoder" : "decoder";
  Log::Printf(LogLevel::Debug, "Codecs: testing %s %s%s", implementation.c_str(),
              encoder ? "(encoder)" : "(decoder)", api.empty() ? "" : (" with hwdevice " + api).c_str());
  // These names are accepted before libavcodec is even asked for, so they pass on a machine where
  // it cannot be loaded.
  if (implementation.ends_with("_mlw")) return true;

  const CodecTestSeam seam = CurrentSeam();
  // Without the library (logged once as it failed to load) no codec is found.
  const LibavcodecFunctions* libavcodec = seam.libavcodec ? seam.libavcodec() : ProcessLibavcodec();
  const AVCodec* codec = nullptr;
  if (libavcodec != nullptr) {
    codec = encoder ? libavcodec->findEncoderByName(implementation.c_str())
                    : libavcodec->findDecoderByName(implementation.c_str());
  }
  // A codec is found only through a loaded library, so past this check `libavcodec` is not null
  // either.
  if (!codec) {
    Log::Printf(LogLevel::Warn, "Failed to find %s '%s'", role, implementation.c_str());
    return false;
  }
  std::unique_ptr<AVCodecContext, ContextFree> context(libavcodec->allocContext(codec),
                                                       ContextFree{libavcodec->freeContext});
  if (!context) {
    Log::Printf(LogLevel::Warn, "avcodec_alloc_context3 failed for %s", implementation.c_str());
    return false;
  }
  if (codec->type == AVMEDIA_TYPE_AUDIO) {
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    context->sample_rate = 44100;
    context->time_base = AVRational{1, 44100};
    // Releases what the layout may hold before it is overwritten with stereo.
    av_channel_layout_uninit(&context->ch_layout);
    av_channel_layout_from_mask(&context->ch_layout, AV_CH_LAYOUT_STEREO);
  } else if (codec->type == AVMEDIA_TYPE_VIDEO) {
    // Only a starting value: SetUpHardware replaces it with the hardware format once a device is
    // bound.
    context->pix_fmt = implementation.ends_with("_nvenc") ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    // Encoders are tried at the required size, since their limits depend on it; decoders get a
    // fixed 1280x720, and the requirement's size is not looked at.
    context->width = encoder ? requirements.width : 1280;
    context->height = encoder ? requirements.height : 720;
    context->coded_width = context->width;
    context->coded_height = context->height;
    context->time_base = AVRational{1, 30};
  }

  // The suffix overrides what the caller passed: "h264_vaapi" with an empty `api` is still tested
  // on a VAAPI device. Names without these suffixes keep the caller's value, and an empty one
  // means a software test.
  if (implementation.ends_with("_vaapi")) {
    api = "vaapi";
  } else if (implementation.ends_with("_nvenc")) {
    api = "nvenc";
  }
  if (!api.empty() && !SetUpHardware(context.get(), encoder, api, requirements, seam)) {
    Log::Printf(LogLevel::Debug, "Could not create hardware context for %s", implementation.c_str());
    return false;
  }

  if (!encoder) {
    if (!requirements.profile.empty() && codec->profiles) {
      // The list ends at the FF_PROFILE_UNKNOWN entry. A name that is not in it leaves the
      // context's profile as allocated, and the probe goes on without it.
      for (const AVProfile* profile = codec->profiles; profile->profile != FF_PROFILE_UNKNOWN; ++profile) {
        if (profile->name && strcasecmp(profile->name, requirements.profile.c_str()) == 0) {
          Log::Printf(LogLevel::Debug, "Codecs: Testing with profile '%s'", profile->name);
          context->profile = profile->profile;
          break;
        }
      }
    }
    // Must be attached before the open call, in which the decoder parses its extra data.
    if (implementation == "vc1") AttachExtraData(context.get(), FromHex(kVc1ExtraData));
    if (implementation == "av1") AttachExtraData(context.get(), FromHex(kAv1ExtraData));
  }

  if (const int opened = libavcodec->open(context.get(), codec, nullptr); opened != 0) {
    Log::Printf(LogLevel::Warn, "Codecs: avcodec_open2 returned %i for %s '%s'", opened, role,
                implementation.c_str());
    return false;
  }

  const bool hardwareAttached = context->hw_device_ctx != nullptr;
  const char* sample = nullptr;
  // The Main 10 sample suits only a context with that profile: "hevc" on a device with another
  // profile passes on a successful open alone, as do software decoders and all encoders.
  if (implementation == "hevc" && context->profile == FF_PROFILE_HEVC_MAIN_10 && hardwareAttached) {
    sample = kHevcSample;
  } else if (implementation == "av1" && hardwareAttached) {
    sample = kAv1Sample;
  }
  if (!sample) return true;
  const int result = DecodeSample(*libavcodec, context.get(), FromHex(sample), seam);
  if (result != 0) {
    Log::Printf(LogLevel::Warn, "Codecs: packet decode testing returned %i for decoder '%s'", result,
                implementation.c_str());
    return false;
  }
  return true;
}

// libavcodec, opened when a codec test first needs it instead of linked into
// the program: with the 65 libraries it brings in (its codecs' libraries and
// theirs) it made up half of the program's shared libraries, which every
// start loaded and relocated (some 30 ms of processor time and 11 MB
// resident) while only a codec test - a hardware candidate in a decision -
// uses it. The few functions the test calls are looked up by name; libavutil
// stays linked (its light functions serve the decisions).
//
// Threading: any thread; the first call of ProcessLibavcodec loads, later
// ones wait for it and share the result.
#pragma once

#include <memory>

struct AVCodec;
struct AVCodecContext;
struct AVDictionary;
struct AVFrame;
struct AVPacket;
class SharedLibrary;
class SharedLibraryLoader;

// The functions of libavcodec that the codec test calls, with libavcodec's
// own signatures.
struct LibavcodecFunctions {
  const AVCodec* (*findDecoderByName)(const char* name) = nullptr;
  const AVCodec* (*findEncoderByName)(const char* name) = nullptr;
  AVCodecContext* (*allocContext)(const AVCodec* codec) = nullptr;
  void (*freeContext)(AVCodecContext** context) = nullptr;
  int (*open)(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) = nullptr;
  int (*sendPacket)(AVCodecContext* context, const AVPacket* packet) = nullptr;
  int (*receiveFrame)(AVCodecContext* context, AVFrame* frame) = nullptr;
  AVPacket* (*allocPacket)() = nullptr;
  void (*freePacket)(AVPacket** packet) = nullptr;
  int (*newPacket)(AVPacket* packet, int size) = nullptr;
};

// An opened libavcodec with its functions; they stay valid while it lives.
struct LoadedLibavcodec {
  std::unique_ptr<SharedLibrary> library;
  LibavcodecFunctions functions;
};

// The file of the libavcodec the program was built against
// ("libavcodec.so.59").
const char* LibavcodecFileName();

// Opens `fileName` through `libraries` and looks up every function. Null,
// after a WARN line naming the file (and the function it lacks), when the
// library cannot be opened or lacks one.
std::unique_ptr<LoadedLibavcodec> LoadLibavcodec(const SharedLibraryLoader& libraries, const char* fileName);

// The process's libavcodec: loaded from the system's libraries at the first
// call and kept for the life of the process. Null when it could not be
// loaded (logged once; the process does not try again).
const LibavcodecFunctions* ProcessLibavcodec();

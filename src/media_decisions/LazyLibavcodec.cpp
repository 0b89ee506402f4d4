/*
 * Opens libavcodec at run time and fills a table of function pointers from its symbols, all or
 * nothing: a caller gets a table without null entries, or null. ProcessLibavcodec runs
 * LoadLibavcodec once with the name from LibavcodecFileName and hands out the same table
 * afterwards. The pointer types are checked against the headers compiled in, so the file opened
 * has to match their major version.
 */
#include "media_decisions/LazyLibavcodec.h"

#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/macros.h>
}

#include "foundation/logging/Log.h"
#include "foundation/system/SharedLibrary.h"
#include "foundation/threads/NoDestructor.h"

// Each member's type must be the library's own: a call through a pointer of
// another type would pass its arguments wrongly without a word.
static_assert(std::is_same_v<decltype(LibavcodecFunctions::findDecoderByName),
                             decltype(&avcodec_find_decoder_by_name)>);
static_assert(std::is_same_v<decltype(LibavcodecFunctions::findEncoderByName),
                             decltype(&avcodec_find_encoder_by_name)>);
static_assert(std::is_same_v<decltype(LibavcodecFunctions::allocContext), decltype(&avcodec_alloc_context3)>);
static_assert(std::is_same_v<decltype(LibavcodecFunctions::freeContext), decltype(&avcodec_free_context)>);
static_assert(std::is_same_v<decltype(LibavcodecFunctions::open), decltype(&avcodec_open2)>);
static_assert(std::is_same_v<decltype(LibavcodecFunctions::sendPacket), decltype(&avcodec_send_packet)>);
static_assert(std::is_same_v<decltype(LibavcodecFunctions::receiveFrame), decltype(&avcodec_receive_frame)>);
static_assert(std::is_same_v<decltype(LibavcodecFunctions::allocPacket), decltype(&av_packet_alloc)>);
static_assert(std::is_same_v<decltype(LibavcodecFunctions::freePacket), decltype(&av_packet_free)>);
static_assert(std::is_same_v<decltype(LibavcodecFunctions::newPacket), decltype(&av_new_packet)>);

// The macro expands the version before quoting it, so major 59 joins to "libavcodec.so.59". An
// unversioned name could open a library with other struct layouts.
const char* LibavcodecFileName() { return "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR); }

std::unique_ptr<LoadedLibavcodec> LoadLibavcodec(const SharedLibraryLoader& libraries, const char* fileName) {
  auto loaded = std::make_unique<LoadedLibavcodec>();
  loaded->library = libraries.open(fileName);
  if (!loaded->library) {
    Log::Printf(LogLevel::Warn, "Codecs: could not load %s; no codec can be tested", fileName);
    return nullptr;
  }
  const SharedLibrary& library = *loaded->library;
  const char* missing = nullptr;
  // Sets `function` to the library's symbol `name`; false when it lacks it.
  const auto lookUp = [&](const char* name, auto& function) {
    // The type comes from the member passed in; nothing checks that `name` is that member's
    // function, so the pairs below must be kept right by hand.
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.symbol(name));
    if (function == nullptr) missing = name;
    return function != nullptr;
  };
  LibavcodecFunctions& f = loaded->functions;
  // Stops at the first symbol not found, so `missing` is set whenever `found` is false: without
  // avcodec_open2, the five names after it are not looked up.
  const bool found = lookUp("avcodec_find_decoder_by_name", f.findDecoderByName) &&
                     lookUp("avcodec_find_encoder_by_name", f.findEncoderByName) &&
                     lookUp("avcodec_alloc_context3", f.allocContext) &&
                     lookUp("avcodec_free_context", f.freeContext) && lookUp("avcodec_open2", f.open) &&
                     lookUp("avcodec_send_packet", f.sendPacket) && lookUp("avcodec_receive_frame", f.receiveFrame) &&
                     lookUp("av_packet_alloc", f.allocPacket) && lookUp("av_packet_free", f.freePacket) &&
                     lookUp("av_new_packet", f.newPacket);
  if (!found) {
    Log::Printf(LogLevel::Warn, "Codecs: %s lacks %s; no codec can be tested", fileName, missing);
    // Dropping `loaded` also drops the library handle and the partly filled table.
    return nullptr;
  }
  return loaded;
}

const LibavcodecFunctions* ProcessLibavcodec() {
  // A null result is kept like a good one. Callers hold pointers into this object, so it must not
  // be reset or replaced.
  static NoDestructor<std::unique_ptr<LoadedLibavcodec>> loaded(
      LoadLibavcodec(SystemSharedLibraryLoader(), LibavcodecFileName()));
  return *loaded ? &(*loaded)->functions : nullptr;
}

// The constant codec tables: which libavcodec implementation serves a codec
// name, in which module file it lives and under which conditions a row
// applies. Row order is meaning: every scan takes rows in table order.
//
// Threading: constant data, read from any thread without a lock.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "media_decisions/CodecManagerType.h"

struct CodecTableEntry {
  // The codec name as the main server reports it for a stream.
  const char* codec;
  // Delivered as a separate module file that the codec manager may download.
  bool downloadable;
  // The name libavcodec finds the decoder or encoder by.
  const char* implementation;
  // The stem of the module file name.
  const char* module;
  // Comma-separated stream profiles the row accepts; nullptr accepts all.
  const char* profiles;
  // nullptr (software), a hardware API ("vaapi", "nvenc", "nvdec") or "mlw".
  const char* tag;
};

// The tags the hardware pass keeps only as a fallback: "mlw", "mediacodecndk".
std::span<const char* const> CodecFallbackTags();
bool IsCodecFallbackTag(std::string_view tag);

std::span<const CodecTableEntry> DecoderCodecTable();
std::span<const CodecTableEntry> EncoderCodecTable();
std::span<const CodecTableEntry> HardwareDecoderCodecTable();
// The decoder table for Decoder, the encoder table for Encoder.
std::span<const CodecTableEntry> CodecTableFor(CodecManagerType direction);

// The rows of the direction's table whose codec equals `codec` byte for
// byte, in table order (a view of an index made once).
std::span<const CodecTableEntry* const> CodecRowsForCodec(std::string_view codec, CodecManagerType direction);

// The first row of the direction's table whose implementation equals
// `implementation` byte for byte; nullptr when none has it.
const CodecTableEntry* FindCodecRowByImplementation(std::string_view implementation, CodecManagerType direction);

// True when the row's comma-separated `profiles` lists `profile` exactly.
// REQUIRES: row.profiles is not nullptr.
bool CodecRowListsProfile(const CodecTableEntry& row, std::string_view profile);

// The row's module followed by "_decoder" or "_encoder"; "" when no row of
// the direction's table has the implementation.
std::string CodecModuleName(std::string_view implementation, CodecManagerType direction);
// "lib<CodecModuleName>.so" (so "lib.so" for an implementation without a row).
std::string CodecModuleFileName(std::string_view implementation, CodecManagerType direction);

// The built-in DLNA media profile rules: the DLNA.ORG_PN name and the MIME
// type of a resource, from the container of its part and the codecs and
// properties of its video and audio streams. The resource writer uses them
// where the client's profile names no DLNA media profile of its own.
//
// The rules know the video families MPEG1, MPEG (MPEG-2), MPEG4 (part 2 and
// H.263), AVC, VC1 and WMV and the audio families MP3, AAC, HE-AAC, LPCM,
// AC3, WMA and DTS. Media they do not know get no name, and mostly no MIME
// type either; the resource is then offered without DLNA.ORG_PN.
//
// Names and values compare ignoring ASCII case as whole texts; the "contains"
// tests on an audio profile ("he-aac") respect case. Missing objects and
// attributes read as "" or 0, so nothing here fails.
//
// Threading: a value belongs to the request that made it; the objects it
// refers to are only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server_client/StreamSelection.h"

class DlnaProfileRules {
 public:
  // Bits of appendAudioPart's mask: which audio codecs may be named.
  static constexpr uint32_t kAc3 = 1;
  static constexpr uint32_t kDts = 2;
  static constexpr uint32_t kAac = 4;
  static constexpr uint32_t kMp3 = 8;
  static constexpr uint32_t kMp2 = 16;
  static constexpr uint32_t kMp2ShortForm = 32;  // with kMp2: "L2" instead of "MPEG1_L2"/"MPEG2_L2"
  static constexpr uint32_t kWma = 64;
  static constexpr uint32_t kLpcm = 128;
  static constexpr uint32_t kAllAudioButMp2ShortForm = 0xff & ~kMp2ShortForm;

  // Reads the media, part, video and audio stream of `info`, each possibly
  // empty; pn() and mime() start empty.
  explicit DlnaProfileRules(const MediaInformation& info);

  // Names an audio-only resource: pn() and mime() are replaced, "" where the
  // rules give none.
  void matchAudio();
  // Names a video resource: pn() and mime() are replaced, "" where the rules
  // give none (both are "" for a container or video codec they do not know).
  void matchVideo();

  // Appends "_" (unless pn() is empty) and then `part` to pn().
  void appendPart(std::string_view part);
  // Appends the audio part of a video name for the audio codec when its bit
  // is set in `mask` (the k... constants); appends nothing otherwise.
  void appendAudioPart(uint32_t mask);

  // The DLNA.ORG_PN value; "" for none. Valid while the rules last and do
  // not change.
  std::string_view pn() const { return pnLong_.empty() ? std::string_view(pnText_, pnSize_) : pnLong_; }
  // The MIME type; "" for none.
  std::string_view mime() const { return mime_; }

 private:
  void appendMpeg2VideoParts(std::string_view container);
  void appendMpeg4Part2Parts(std::string_view container);
  void appendH263Parts(std::string_view container);
  void appendAvcParts(std::string_view container);
  void appendVc1Parts(std::string_view container);
  void appendAacAudioPart();
  // pn() becomes `name`.
  void setPn(std::string_view name);

  MediaInformation info_;
  // The name in place while it fits, as every name the rules make does (a
  // resource is named for each item of an answer), else in pnLong_.
  static constexpr std::size_t kPnRoom = 48;
  char pnText_[kPnRoom];
  std::size_t pnSize_ = 0;
  std::string pnLong_;
  // Always a literal.
  std::string_view mime_;
};

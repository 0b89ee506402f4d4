// The chain of streams that item serving puts around a main server's answer
// before the HTTP server sends it, innermost first: tracing, the announced
// length of a conversion, transcode session keep-alive, timeline. The HTTP
// server reads the outermost link, or has it pass the answer on to the
// client's connection unread (SendTo) where every link allows it (not when
// traced), and drops the whole chain when the exchange ends, however it ends;
// that is when the keep-alive and timeline links do their last work.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dlna_server/TimelineInputStream.h"
#include "kit/NPT_InputStream.h"
#include "server_client/ServerConnection.h"

class ClientProfile;
class TimelineQueue;
class TranscodeSessionRegistry;

// A conversion's session on the main server that runs it.
struct TranscodeSessionLink {
  ServerConnection server;
  std::string session;
  // The process's registry when empty.
  std::shared_ptr<TranscodeSessionRegistry> registry{};
};

// What the timeline link needs; see TimelineInputStream.
struct TimelineLink {
  std::shared_ptr<const ClientProfile> profile;
  std::shared_ptr<TimelineQueue> queue;
  uint64_t startOffset = 0;
  int32_t timeStart = 0;
  int32_t duration = 0;
  int32_t bitrate = 0;
  uint64_t size = 0;
  TimelineInputStream::Clock clock{};
};

struct ResponseBodyLinks {
  // Every call on the body logged (the preference LogVerbose).
  bool trace = false;
  // The length announced for a conversion before it ran (an estimate), which
  // the body then has exactly; empty when the main server's own length or
  // none is sent.
  std::optional<uint64_t> announcedLength{};
  // Set for every conversion, of music as of video: the main server's
  // session stays alive while the body is open and is stopped 30 seconds
  // after the last body of it closed. Empty for direct play.
  std::optional<TranscodeSessionLink> session{};
  // Playback reports to the main server; empty for none.
  std::optional<TimelineLink> timeline{};
};

// `body` wrapped in the links asked for (itself when none). REQUIRES: `body`
// is set; a timeline link has its profile and queue.
NPT_InputStreamReference ChainResponseBody(NPT_InputStreamReference body, const ResponseBodyLinks& links);

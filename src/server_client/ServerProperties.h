// Facts about one main server that decide whether playback timelines are
// reported to it: whether it serves several users, which account it belongs
// to and whether it is a secondary server. They come from the server's root
// document "/", read once and then kept for 10 minutes after their last use
// in a process-wide cache keyed by the server's base URL.
//
// Threading: Get may be called from any thread; a record never changes after
// Get has filled it, so it may be shared freely.
#pragma once

#include <memory>
#include <string>

struct ServerProperties {
  // The base URL as asked for; also the cache key.
  std::string url;
  // The access token the root document was read with.
  std::string token;
  // The root's "myTarnUsername"; empty when absent.
  std::string myTarnUsername;
  // The root's "multiuser" is a non-zero integer.
  bool multiuser = false;
  // The root's "serverClass" is exactly "secondary".
  bool secondary = false;

  // The record of the server at `url` (a server record's base URL), read
  // with `token`: from the cache when it was used within 600 seconds (which
  // renews it), else from the server's root document through a client
  // without profile and with a 10-second time-out, then cached. An empty
  // handle, logged at ERROR and not cached, when no "MediaContainer" came
  // back. A reply that is not well-formed XML raises the XML reader's error.
  // Blocks the calling thread for the download. REQUIRES: not called on an
  // HTTP completion thread.
  static std::shared_ptr<ServerProperties> Get(const std::string& url, const std::string& token);
};

template <typename Value>
class TimedCache;

// The process-wide cache behind ServerProperties::Get: 600 seconds after the
// last use, swept every 10 lookups. Made on first use, never destroyed.
TimedCache<ServerProperties>& ServerPropertiesCache();

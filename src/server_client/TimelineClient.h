// One target of timeline reports: a main server's timeline URL with the
// identity of the item and of the client being reported.
//
// Threading: immutable after construction; shared between queues and
// threads through shared references.
#pragma once

#include <cstdint>
#include <string>

struct TimelineEntry;

class TimelineClient {
 public:
  TimelineClient(std::string clientIdentifier, std::string url, std::string token, std::string query,
                 int32_t durationLimit, int32_t timeout);

  // The request URL for `entry`: `url`, then `query`, then the report's
  // parameters ("&" after a query holding "?", else "?" first). Parameters
  // with an empty value, negative times and a clear report flag are left
  // out; the "X-Tarn" parameters come last (see QueryParameters).
  std::string requestUrl(const TimelineEntry& entry) const;

  // The whole-request limit handed to the HTTP client, in seconds: `timeout`
  // divided by 1000, but at least 1, since 0 would mean no limit at all.
  int32_t timeoutSeconds() const;

  // Sends `entry` as one GET and logs the outcome status at DEBUG. Blocks the
  // calling thread until the exchange ends; failures are only logged, never
  // retried. REQUIRES: not called on an HTTP completion thread.
  void report(const TimelineEntry& entry) const;

  const std::string clientIdentifier;  // sent as "X-Tarn-Client-Identifier"
  const std::string url;               // the main server's timeline URL
  const std::string token;             // sent as "X-Tarn-Token" when not empty
  const std::string query;             // the item's identity query, placed after `url`
  const int32_t durationLimit;         // milliseconds; the reported time never exceeds it; 0: no limit
  const int32_t timeout;               // milliseconds for the whole request
};

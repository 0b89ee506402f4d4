/*
 * Turns one playback report into a GET request on a timeline URL. The report call builds the
 * address from the fixed url and query plus the entry's state, times and device texts, and passes
 * the client identifier as a header instead. No member changes on the way, so concurrent reports
 * need no lock here.
 */
#include "server_client/TimelineClient.h"

#include <algorithm>
#include <utility>

#include "foundation/http/HttpClient.h"
#include "foundation/http/HttpHeaders.h"
#include "foundation/logging/Log.h"
#include "foundation/url/QueryString.h"
#include "server_client/TimelineEntry.h"

namespace {

const char* StateName(int32_t state) {
  switch (state) {
    case TimelineEntry::kPlaying:
      return "playing";
    case TimelineEntry::kPaused:
      return "paused";
    case TimelineEntry::kBuffering:
      return "buffering";
    default:
      return "stopped";
  }
}

}  // namespace

TimelineClient::TimelineClient(std::string clientIdentifier, std::string url, std::string token, std::string query,
                               int32_t durationLimit, int32_t timeout)
    : clientIdentifier(std::move(clientIdentifier)),
      url(std::move(url)),
      token(std::move(token)),
      query(std::move(query)),
      durationLimit(durationLimit),
      timeout(timeout) {}

std::string TimelineClient::requestUrl(const TimelineEntry& entry) const {
  // QueryParameters leaves out empty values, so absent fields stay empty.
  QueryParameters parameters(query);
  parameters.set("state", StateName(entry.state));
  // With a limit of 60000, a time of 61500 is sent as 60000. A time of -1 is not above that limit,
  // so it stays -1 and is dropped below.
  const int32_t time = (durationLimit != 0 && durationLimit < entry.time) ? durationLimit : entry.time;
  if (time >= 0) parameters.set("time", std::to_string(time));
  // Not capped by durationLimit, unlike time.
  if (entry.playbackTime >= 0) parameters.set("playbackTime", std::to_string(entry.playbackTime));
  if (entry.report) parameters.set("report", "1");
  parameters.set("X-Tarn-Token", token);
  parameters.set("X-Tarn-Product", entry.product);
  parameters.set("X-Tarn-Device", entry.device);
  parameters.set("X-Tarn-Device-Name", entry.deviceName);
  parameters.set("X-Tarn-Platform", entry.platform);
  return url + query + parameters.toString();
}

// Integer division drops the fraction: 2500 gives 2, while 400 gives 0 and is raised to 1.
int32_t TimelineClient::timeoutSeconds() const { return std::max<int32_t>(timeout / 1000, 1); }

void TimelineClient::report(const TimelineEntry& entry) const {
  const HttpHeaders headers{{"X-Tarn-Client-Identifier", clientIdentifier}};
  int64_t status = 0;
  HttpClient::Get(requestUrl(entry), timeoutSeconds(), headers, &status);
  // The cast matches %ld on platforms where int64_t is not long.
  Log::Printf(LogLevel::Debug, "TimelineClient: request returned %ld", static_cast<long>(status));
}

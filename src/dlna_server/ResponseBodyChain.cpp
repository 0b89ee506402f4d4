/*
 * Builds the stream a client is served from by moving the body into one new wrapper per link that
 * is set. Each wrapper holds the one before it, so reads on the returned handle start at the last
 * link added and work inward.
 */
#include "dlna_server/ResponseBodyChain.h"

#include <utility>

#include "dlna_server/AnnouncedLengthInputStream.h"
#include "dlna_server/ManageTranscodeSessionInputStream.h"
#include "dlna_server/TracingInputStream.h"

NPT_InputStreamReference ChainResponseBody(NPT_InputStreamReference body, const ResponseBodyLinks& links) {
  if (links.trace) body = std::make_shared<TracingInputStream>(std::move(body));
  // The test is whether a length was given, so an announced length of 0 still adds the link.
  if (links.announcedLength) {
    body = std::make_shared<AnnouncedLengthInputStream>(std::move(body), *links.announcedLength);
  }
  if (links.session) {
    body = std::make_shared<ManageTranscodeSessionInputStream>(std::move(body), links.session->server,
                                                               links.session->session, links.session->registry);
  }
  if (const auto& timeline = links.timeline) {
    body = std::make_shared<TimelineInputStream>(std::move(body), timeline->profile, timeline->queue,
                                                 timeline->startOffset, timeline->timeStart, timeline->duration,
                                                 timeline->bitrate, timeline->size, timeline->clock);
  }
  return body;
}

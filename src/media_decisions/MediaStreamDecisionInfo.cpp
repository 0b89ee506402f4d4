/*
 * Starts a stream's decision record, with only its kind read from the stream.
 */
#include "media_decisions/MediaStreamDecisionInfo.h"

#include <utility>

#include "server_client/TarnStream.h"

MediaStreamDecisionInfo::MediaStreamDecisionInfo(std::shared_ptr<TarnStream> stream) : stream(std::move(stream)) {
  int32_t type = -1;
  // The parameter hides the member and is already moved from, hence this->.
  if (this->stream && this->stream->getStreamType(type)) streamType = type;
}

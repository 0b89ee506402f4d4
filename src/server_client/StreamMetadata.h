// Completes the stream details of a freshly downloaded listing by re-reading
// its items' full metadata from the main server in one request. The making
// up of missing streams from media attributes is TarnItem::fillMissingStreams
// (defined beside this function).
//
// Threading: changes the container's items in place without a lock; the
// caller holds the container exclusively.
#pragma once

#include <memory>

class TarnContainer;

// True when the stream details of the container's items are complete: known
// from an earlier call, not needed (a container of another provider than the
// library, or without videos and tracks, or whose items have no rating key),
// or now fetched from "/library/metadata/<keys>" through the container's
// client, each answered item replacing the item of the same "ratingKey" (and
// taking its containerKey); requested items the answer lacks stay as they
// were. False, with the container unmarked, when the fetch yields no
// container; items answered before an answer fails part-way (a child that
// cannot be made) are already replaced then. Either way (and when the fetch
// raises), items listed without their child elements
// (TarnClient::getListingForStreamMetadata) that were not replaced read
// them before this returns. Blocks for the download;
// REQUIRES: not called on an HTTP completion thread.
bool GetStreamMetadata(const std::shared_ptr<TarnContainer>& container);

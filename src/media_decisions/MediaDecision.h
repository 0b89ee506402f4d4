// The front of the media decision engine: how one item is delivered to one
// client. MakeMediaDecision is what the DLNA server calls; the others are
// its steps, open for tests and for callers that already know the protocol.
//
// Threading: every call runs on the caller's thread and keeps no state
// between calls; any number may run at once. A decision prepares the item it
// decides on (streams and media versions are added, indirect media
// replaced), so MakeMediaDecision serialises decisions on one item object;
// the steps below it do not, and their callers must not run them on one item
// from two threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media_decisions/MediaDecisionContext.h"
#include "media_decisions/MediaDecisionOptions.h"
#include "media_decisions/MetadataItemDecisionInfo.h"

class ClientProfile;
class MediaSettings;
class TarnContainer;
class TarnItem;
class TranscodeAudioVideoProfile;

// The decision for `item` (listed in `sourceContainer`, which may be empty)
// for a client of `clientProfile` with `settings`, in delivery context
// `context` (1 streaming, 2 static), over `protocol` ("*" for any the
// profile converts to). For video items and tracks with "*" (or a protocol a
// conversion target names), every matching conversion target is tried
// quietly and the best candidate decided again; otherwise, and when no
// target yields a decision, the protocol ("http" for "*") is decided
// directly. Empty when the item cannot be decided (logged). No exception
// leaves it: a failure below is logged at ERROR and gives no decision.
std::shared_ptr<MetadataItemDecisionInfo> MakeMediaDecision(const std::shared_ptr<const ClientProfile>& clientProfile,
                                                            const std::shared_ptr<const MediaSettings>& settings,
                                                            int32_t context, const std::string& protocol,
                                                            const std::shared_ptr<TarnContainer>& sourceContainer,
                                                            const std::shared_ptr<TarnItem>& item,
                                                            const MediaDecisionOptions& options);

// One decision for one protocol, with `forcedTarget` (may be empty) tried
// first as conversion target. A chosen media marked "indirect" is resolved
// through the item's main server (unless the options skip that) and decided
// again as the item's only media. Empty when the item cannot be decided.
std::shared_ptr<MetadataItemDecisionInfo> DecideForProtocol(
    const std::shared_ptr<const ClientProfile>& clientProfile, const std::shared_ptr<const MediaSettings>& settings,
    int32_t context, const std::string& protocol, const std::shared_ptr<TarnContainer>& sourceContainer,
    const std::shared_ptr<TarnItem>& item, const MediaDecisionOptions& options,
    const std::shared_ptr<const TranscodeAudioVideoProfile>& forcedTarget);

// The context of one decision: the inputs, with the item prepared for the
// decision (TarnMedia::fromPart, which changes it), its display title unless
// quiet, and the limitations the settings impose for the item's kind.
// The context borrows `clientProfile`, `settings` and `forcedTarget` (the
// handles themselves, not copies). REQUIRES: `options` and those three
// handles outlive the context.
MediaDecisionContext MakeMediaDecisionContext(const std::shared_ptr<const ClientProfile>& clientProfile,
                                              const std::shared_ptr<const MediaSettings>& settings, int32_t context,
                                              const std::string& protocol,
                                              const std::shared_ptr<TarnContainer>& sourceContainer,
                                              const std::shared_ptr<TarnItem>& item,
                                              const MediaDecisionOptions& options,
                                              const std::shared_ptr<const TranscodeAudioVideoProfile>& forcedTarget);

// Decides the media versions of the context's item (every one, ranked, or
// the one the options name), chooses the part and sets the item's codes:
// 1000 when the chosen media plays directly, 1001 when it converts, else
// 2000 with the media's reasons. Empty (logged at ERROR) when nothing can be
// decided.
std::shared_ptr<MetadataItemDecisionInfo> AnalyzeMetadataItem(const MediaDecisionContext& context);

// Log lines of the media decisions: DEBUG lines about one item are dropped
// for quiet requests (the engine sets quiet while it tries candidates).
#pragma once

struct MediaDecisionContext;

// Log::Printf at DEBUG unless the context's options are quiet.
void DecisionDebug(const MediaDecisionContext& context, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The exchanges that one pass of the transfer loop completed, handed to the
// completion pool as one task. Every pool hand-off can cost the transfer
// thread a wake-up of a sleeping worker; one per pass instead of one per
// exchange keeps that thread free for the transfers themselves.
//
// Each exchange's promise is still resolved on a pool worker, once, in the
// order of completion. A worker that takes an exchange while others remain
// first posts a helper task, so that a continuation that runs long (a large
// document being parsed, a file being synced) never holds back the rest:
// another worker takes them over.
//
// Threading: add and post run on the transfer thread only.
#pragma once

#include <utility>
#include <vector>

#include "foundation/http/HttpContext.h"

class ElasticThreadPool;

class HttpCompletionBatch {
 public:
  void add(HttpContextPtr context) { contexts_.push_back(std::move(context)); }

  // Posts the collected exchanges to `pool` (nothing when there are none) and
  // starts an empty batch.
  void post(ElasticThreadPool& pool);

 private:
  std::vector<HttpContextPtr> contexts_;
};

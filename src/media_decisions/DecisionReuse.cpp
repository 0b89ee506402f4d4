#include "media_decisions/DecisionReuse.h"

namespace {

thread_local DecisionReuseWatch* tInnermostWatch = nullptr;

}  // namespace

DecisionReuseWatch::DecisionReuseWatch() : outer_(tInnermostWatch) { tInnermostWatch = this; }

DecisionReuseWatch::~DecisionReuseWatch() { tInnermostWatch = outer_; }

void DecisionReuseWatch::MarkNotReusable() {
  for (DecisionReuseWatch* watch = tInnermostWatch; watch; watch = watch->outer_) watch->reusable_ = false;
}

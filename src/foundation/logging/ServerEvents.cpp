/*
 * Keeps one context per event name and delivers firings to its sinks through an immutable list
 * reached by an atomic pointer. Subscribing changes the ordered set under the mutex, copies it
 * into a new list and publishes that; firing stamps the time and walks whichever list it loaded.
 * Callers that fire often can hold a context and skip the locked name lookup.
 */
#include "foundation/logging/ServerEvents.h"

#include <memory>
#include <utility>

#include "foundation/logging/LogContext.h"
#include "foundation/threads/NoDestructor.h"

ServerEventManager& ServerEventManager::GetSingleton() {
  static ServerEventManager& instance = []() -> ServerEventManager& {
    const ScopedLogContext empty({});
    static NoDestructor<ServerEventManager> storage;
    return *storage;
  }();
  return instance;
}

std::shared_ptr<EventContext> ServerEventManager::GetEventContext(std::string_view name) {
  const std::lock_guard lock(mutex_);
  auto found = contexts_.find(name);
  if (found == contexts_.end()) found = contexts_.emplace(std::string(name), std::make_shared<EventContext>()).first;
  return found->second;
}

void ServerEventManager::subscribe(std::string_view name, IServerEventSink& sink) {
  const std::lock_guard lock(mutex_);
  // GetEventContext locks mutex_ again on this thread, which works only because the mutex is
  // recursive.
  const std::shared_ptr<EventContext> context = GetEventContext(name);
  // A repeated sink stops here, so lists grows by one entry per new sink, not per call.
  if (!context->sinks.insert(&sink).second) return;
  auto list = std::make_unique<const EventContext::SinkList>(context->sinks.begin(), context->sinks.end());
  context->published.store(list.get(), std::memory_order_release);
  context->lists.push_back(std::move(list));
}

void ServerEventManager::fire(std::string_view name, const std::function<void(IServerEventSink&)>& deliver) {
  // The temporary shared_ptr keeps the context alive until delivery returns.
  fire(*GetEventContext(name), deliver);
}

void ServerEventManager::fire(EventContext& context, const std::function<void(IServerEventSink&)>& deliver) {
  // Fired for every log line: no lock, no copy of the sinks.
  context.time.store(std::time(nullptr), std::memory_order_relaxed);
  // Pairs with the release store in subscribe, so the list's elements are visible once its pointer
  // is.
  const EventContext::SinkList* sinks = context.published.load(std::memory_order_acquire);
  if (sinks == nullptr) return;
  for (IServerEventSink* sink : *sinks) deliver(*sink);
}

void ServerEventManager::fireAccountUpdated() { fire(kAccountUpdatedEvent, &IServerEventSink::onAccountUpdated); }

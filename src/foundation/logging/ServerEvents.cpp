#include "foundation/logging/ServerEvents.h"

#include <vector>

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
  GetEventContext(name)->sinks.insert(&sink);
}

void ServerEventManager::fire(std::string_view name, const std::function<void(IServerEventSink&)>& deliver) {
  std::vector<IServerEventSink*> sinks;
  {
    const std::lock_guard lock(mutex_);
    const std::shared_ptr<EventContext> context = GetEventContext(name);
    context->time = std::time(nullptr);
    sinks.assign(context->sinks.begin(), context->sinks.end());
  }
  for (IServerEventSink* sink : sinks) deliver(*sink);
}

void ServerEventManager::fireAccountUpdated() { fire(kAccountUpdatedEvent, &IServerEventSink::onAccountUpdated); }

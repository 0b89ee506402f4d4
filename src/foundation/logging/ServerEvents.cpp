#include "foundation/logging/ServerEvents.h"

#include <algorithm>
#include <array>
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
  fire(*GetEventContext(name), deliver);
}

void ServerEventManager::fire(EventContext& context, const std::function<void(IServerEventSink&)>& deliver) {
  // A few sinks are copied without an allocation.
  constexpr std::size_t kInlineSinks = 8;
  std::array<IServerEventSink*, kInlineSinks> few;
  std::vector<IServerEventSink*> many;
  std::size_t count = 0;
  {
    const std::lock_guard lock(mutex_);
    context.time = std::time(nullptr);
    count = context.sinks.size();
    if (count <= kInlineSinks) {
      std::copy(context.sinks.begin(), context.sinks.end(), few.begin());
    } else {
      many.assign(context.sinks.begin(), context.sinks.end());
    }
  }
  IServerEventSink* const* sinks = count <= kInlineSinks ? few.data() : many.data();
  for (std::size_t i = 0; i < count; ++i) deliver(*sinks[i]);
}

void ServerEventManager::fireAccountUpdated() { fire(kAccountUpdatedEvent, &IServerEventSink::onAccountUpdated); }

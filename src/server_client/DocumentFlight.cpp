#include "server_client/DocumentFlight.h"

#include <algorithm>
#include <utility>

#include "foundation/threads/CancelSignal.h"
#include "foundation/threads/NoDestructor.h"

namespace {

// How often a blocked waiter looks at its request's cancel signal, which
// has no way to wake a condition variable.
constexpr std::chrono::milliseconds kCancelPollInterval{50};

// A fetch works out its deadline just before it claims, so of two fetches
// with the same time limit the one that claims first may hold the later
// deadline, by however long the other was kept from the lock (under load,
// one in a few hundred bursts of 16 sent a second GET). A flight ending that
// little after the caller's deadline is joined all the same: a blocking
// waiter still stops at its own deadline.
constexpr std::chrono::seconds kJoinGrace{1};

}  // namespace

DocumentFlight::DocumentFlight(Deadline deadline)
    : deadline_(deadline), outcome_(Promise<SharedDocument>::Create()) {}

std::optional<SharedDocument> DocumentFlight::waitUntil(Deadline deadline, const CancelSignal* cancel) const {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (result_) return result_;
    const Deadline now = std::chrono::steady_clock::now();
    if (now >= deadline || (cancel != nullptr && cancel->IsCancelled())) return std::nullopt;
    settled_.wait_until(lock, cancel != nullptr ? std::min(deadline, now + kCancelPollInterval) : deadline);
  }
}

void DocumentFlight::settle(SharedDocument outcome) {
  {
    const std::lock_guard lock(mutex_);
    result_ = outcome;
  }
  settled_.notify_all();
  // Awaiting coroutines continue on this thread for a while: they are not
  // this thread's request, and its cancellation must not end their exchanges.
  const CancelScope detached(nullptr);
  outcome_->resolve(std::move(outcome));
}

SharedDocument SharedDocument::Of(std::shared_ptr<const CachedDocument> document, int64_t status) {
  SharedDocument shared;
  shared.document = std::move(document);
  shared.status = status;
  return shared;
}

SharedDocument SharedDocument::Failed(int64_t status, std::exception_ptr failure) {
  SharedDocument shared;
  shared.status = status;
  shared.failure = std::move(failure);
  return shared;
}

SharedDocument SharedDocument::ClaimAgain() {
  SharedDocument shared;
  shared.claimAgain = true;
  return shared;
}

FlightOwnership::FlightOwnership(DocumentFlights& registry, std::string key, std::shared_ptr<DocumentFlight> flight)
    : registry_(registry), key_(std::move(key)), flight_(std::move(flight)) {}

FlightOwnership::~FlightOwnership() {
  if (!flight_) return;
  try {
    settle(SharedDocument::ClaimAgain());
  } catch (...) {
    // Settling allocates nothing; a destructor lets nothing escape all the
    // same.
  }
}

void FlightOwnership::settle(SharedDocument outcome) {
  if (!flight_) return;
  const std::shared_ptr<DocumentFlight> flight = std::move(flight_);
  registry_.end(key_, *flight);
  flight->settle(std::move(outcome));
}

DocumentFlights::Claim DocumentFlights::claim(const std::string& key, DocumentFlight::Deadline deadline,
                                             const Recheck& recheck) {
  Claim claim;
  const std::lock_guard lock(mutex_);
  if (const auto found = flights_.find(key); found != flights_.end()) {
    if (found->second->deadline() <= deadline + kJoinGrace) {
      ++found->second->joins_;
      claim.joined = found->second;
    }
    return claim;
  }
  claim.cached = recheck();
  if (claim.cached) return claim;
  auto flight = std::make_shared<DocumentFlight>(deadline);
  flights_.emplace(key, flight);
  claim.owned = std::make_shared<FlightOwnership>(*this, key, std::move(flight));
  return claim;
}

std::size_t DocumentFlights::joinsForTesting() const {
  const std::lock_guard lock(mutex_);
  std::size_t joins = 0;
  for (const auto& [key, flight] : flights_) joins += flight->joins_;
  return joins;
}

void DocumentFlights::end(const std::string& key, const DocumentFlight& flight) {
  const std::lock_guard lock(mutex_);
  if (const auto found = flights_.find(key); found != flights_.end() && found->second.get() == &flight) {
    flights_.erase(found);
  }
}

DocumentFlights& InFlightDocuments() {
  static NoDestructor<DocumentFlights> flights;
  return *flights;
}

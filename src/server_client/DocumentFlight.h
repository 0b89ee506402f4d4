// One main-server GET shared by every fetch of the same document that starts
// while it is under way: 16 clients missing the same listing at once make one
// request. The fetch that claims a document first owns its flight: it
// downloads and parses the document, caches it, and settles the flight with
// it; the others wait for that outcome instead of asking again, each for no
// longer than its own time limit allows.
//
// Threading: every member may be called from any thread. The registry's
// mutex is taken before the document cache's, never the other way round.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "foundation/threads/Promise.h"

class CancelSignal;
struct CachedDocument;
class DocumentFlights;

// What the fetches waiting for a flight receive.
struct SharedDocument {
  // The document as its owner read it (immutable from here on); null when the
  // reply held fewer than 2 bytes.
  std::shared_ptr<const CachedDocument> document;
  // The transfer's status, as DocumentDownload.
  int64_t status = 0;
  // The failure of a reply that is not well-formed XML, raised to each waiter.
  std::exception_ptr failure;
  // The owner stopped for a reason of its own (its request was cancelled,
  // or it ended some other way): nothing was learnt about the document, and
  // a waiter claims it anew.
  bool claimAgain = false;

  // A document (or none) with its status.
  static SharedDocument Of(std::shared_ptr<const CachedDocument> document, int64_t status);
  // A reply that is not well-formed.
  static SharedDocument Failed(int64_t status, std::exception_ptr failure);
  // Nothing learnt: claim anew.
  static SharedDocument ClaimAgain();
};

class DocumentFlight {
  friend class DocumentFlights;

 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // A flight whose transfer ends by `deadline` (its owner's time limit).
  explicit DocumentFlight(Deadline deadline);
  DocumentFlight(const DocumentFlight&) = delete;
  DocumentFlight& operator=(const DocumentFlight&) = delete;

  Deadline deadline() const { return deadline_; }
  // The outcome, for a coroutine to await: always resolved, never rejected.
  // Awaiting coroutines resume on the owner's thread, without its request's
  // cancel signal.
  PromisePtr<SharedDocument> outcome() const { return outcome_; }
  // Blocks this thread until the outcome, `deadline`, or the cancellation of
  // `cancel` (may be null), whichever comes first; nullopt for the last two.
  std::optional<SharedDocument> waitUntil(Deadline deadline, const CancelSignal* cancel) const;

 private:
  friend class FlightOwnership;

  void settle(SharedDocument outcome);

  const Deadline deadline_;
  std::size_t joins_ = 0;  // guarded by the registry's mutex
  mutable std::mutex mutex_;
  mutable std::condition_variable settled_;
  std::optional<SharedDocument> result_;  // guarded by mutex_
  const PromisePtr<SharedDocument> outcome_;
};

// The claim of the fetch that owns a flight, shared by the copies of what
// that fetch yields and settled by that fetch alone (one thread at a time).
// Settling it takes the flight out of the registry first (a fetch that
// starts then finds the cache, or flies on its own), then wakes the waiters.
// Destroyed unsettled (its fetch ended some other way), it tells the waiters
// to claim again.
class FlightOwnership {
 public:
  FlightOwnership(DocumentFlights& registry, std::string key, std::shared_ptr<DocumentFlight> flight);
  FlightOwnership(const FlightOwnership&) = delete;
  FlightOwnership& operator=(const FlightOwnership&) = delete;
  ~FlightOwnership();

  // Ends the flight with `outcome`; does nothing once it has ended.
  void settle(SharedDocument outcome);

 private:
  DocumentFlights& registry_;
  const std::string key_;
  std::shared_ptr<DocumentFlight> flight_;  // null once settled
};

// Flights under way, by document cache key.
class DocumentFlights {
 public:
  // What claiming a document yields: at most one of these is set. None: a
  // flight is under way that may end after the caller's deadline, so the
  // caller fetches on its own.
  struct Claim {
    std::shared_ptr<const CachedDocument> cached;  // stored meanwhile
    std::shared_ptr<DocumentFlight> joined;        // to wait for
    std::shared_ptr<FlightOwnership> owned;        // a new flight to make
  };
  using Recheck = std::function<std::shared_ptr<const CachedDocument>()>;

  DocumentFlights() = default;
  DocumentFlights(const DocumentFlights&) = delete;
  DocumentFlights& operator=(const DocumentFlights&) = delete;

  // For a fetch of `key` that missed the cache and must end by `deadline`:
  // the flight under way when it ends by then (or within a second after, as
  // that of a fetch with the same time limit that claimed first may); else,
  // when none is under way, what `recheck` (the cache, looked at again)
  // finds, or a new flight this fetch owns. `recheck` runs under the
  // registry's lock, so a flight that ends between the fetch's cache lookup
  // and this claim is not missed.
  Claim claim(const std::string& key, DocumentFlight::Deadline deadline, const Recheck& recheck);

  // For tests: how many fetches joined the flights under way.
  std::size_t joinsForTesting() const;

 private:
  friend class FlightOwnership;

  // Takes `flight` out when it is still the one under way for `key`.
  void end(const std::string& key, const DocumentFlight& flight);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<DocumentFlight>> flights_;  // guarded by mutex_
};

// The process-wide registry the main-server client's GETs share. Made on
// first use, never destroyed.
DocumentFlights& InFlightDocuments();

// Which preference definitions a request may see, and whether a request's
// parameters name only those.
#include <array>
#include <set>
#include <string_view>

#include "foundation/logging/Log.h"
#include "preferences/PreferenceRequest.h"
#include "preferences/Preferences.h"

namespace {

constexpr std::string_view kTokenName = "X-Tarn-Token";
constexpr std::string_view kTarnParameterPrefix = "X-Tarn";

// The only definitions a request without full access may see, in this order.
constexpr std::array<std::string_view, 2> kRestrictedIds = {"LibraryVideoPlayedThreshold",
                                                            "LibraryVideoPlayedAtBehaviour"};

bool CarriesToken(const PreferenceRequest& request) {
  // Parameters compare exactly, header names ignoring case.
  return request.parameters.find(std::string(kTokenName)) != request.parameters.end() ||
         request.headers.find(kTokenName) != request.headers.end();
}

// Full access needs a token, a checker and the checker's yes. A request
// without a token or without a checker is restricted: nothing has vouched
// for it, so it must not see the server's settings.
bool HasFullAccess(const PreferenceRequest& request) {
  return CarriesToken(request) && request.accessChecker && request.accessChecker->hasFullAccess(request);
}

bool IsRestrictedId(std::string_view id) {
  for (const std::string_view restricted : kRestrictedIds) {
    if (id == restricted) return true;
  }
  return false;
}

}  // namespace

void Preferences::listPreferences(const PreferenceRequest& request,
                                  std::vector<std::shared_ptr<Preference>>& out) const {
  for (const std::shared_ptr<Preference>& definition : definitionOrder()) {
    const PreferenceFlags flags = definition->flags();
    if (HasFlag(flags, PreferenceFlags::Private)) continue;
    // Read again for each definition: the account may sign in or out meanwhile.
    if (HasFlag(flags, PreferenceFlags::SignedInOnly) && getString("TarnOnlineToken").empty()) continue;
    if (!IsRestrictedId(definition->id()) && !HasFullAccess(request)) continue;
    const ListingPredicate& predicate = definition->listingPredicate();
    if (predicate && !predicate()) continue;
    out.push_back(definition);
  }
}

bool Preferences::validateRequest(const PreferenceRequest& request) const {
  std::vector<std::shared_ptr<Preference>> visible;
  listPreferences(request, visible);
  std::set<std::string_view> visibleIds;
  for (const std::shared_ptr<Preference>& definition : visible) visibleIds.insert(definition->id());
  for (const auto& [name, value] : request.parameters) {
    if (std::string_view(name).starts_with(kTarnParameterPrefix)) continue;
    if (visibleIds.count(name) == 0) {
      Log::Printf(LogLevel::Error, "Invalid preference '%s' referenced.", name.c_str());
      return false;
    }
  }
  return true;
}

/*
 * Checks which preference definitions a request may list, and which ids it may name as parameters.
 * The fixture fills an in-memory store with definitions that differ in flags, group and predicate,
 * while a helper builds requests from a kind of token and a canned checker answer. Each listing is
 * then compared, order included, with one of three expected id lists that depend on the request's
 * rights and on whether an account token is stored. A separate test works on the full registry and
 * makes sure that a secret is listed without its text.
 */
#include "preferences/PreferenceRequest.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "preferences/Preferences.h"
#include "support/LogCapture.h"
#include "support/MemoryPreferences.h"
#include "support/RecordingWriter.h"
#include "support/TempEnvironment.h"

namespace {

// Gives the same answer to whatever request it is asked about, so a test picks the verdict without
// setting up real access rules.
class FixedChecker final : public PreferenceAccessChecker {
 public:
  explicit FixedChecker(bool answer) : answer_(answer) {}
  bool hasFullAccess(const PreferenceRequest& /*request*/) const override {
    ++calls;
    return answer_;
  }
  // Mutable because hasFullAccess() is const yet has to count its calls.
  mutable std::atomic<int> calls{0};

 private:
  bool answer_;
};

// A small registry with one definition of each kind that listing tells apart.
class PreferenceListingTest : public ::testing::Test {
 protected:
  // Listing keeps the order of these calls, so moving or inserting a definition means editing the
  // expected lists too. TarnOnlineToken does double duty: it is the Private definition that must
  // stay unlisted, and storing a value in it is what makes the store count as signed in.
  PreferenceListingTest() {
    using F = PreferenceFlags;
    store_.addPreference("FriendlyName", "", F::None, "general");
    store_.addPreference("TarnOnlineToken", "", F::Private, "");
    store_.addPreference("AccountOnly", false, F::SignedInOnly, "general");
    store_.addPreference("LibraryVideoPlayedThreshold", 90, F::Advanced, "library");
    store_.addPreference("HiddenOne", 3, F::Hidden, "");
    store_.addPreference("AdvancedOne", 1.5, F::Advanced, "network");
    store_.addPreferenceIf("NeverListed", "", "transcoder", [] { return false; });
    store_.addPreference("FeatureListed", true, F::Advanced, "general", TarnFeature{7});
    store_.addPreference("LibraryVideoPlayedAtBehaviour", "3", F::Advanced, "library");
    store_.addPreference("AccountAdvanced", "", F::SignedInOnly | F::Advanced, "general");
  }

  // Starts from an empty vector because listPreferences() appends to what it is given.
  std::vector<std::string> listedIds(const PreferenceRequest& request) const {
    std::vector<std::shared_ptr<Preference>> listed;
    store_.listPreferences(request, listed);
    std::vector<std::string> ids;
    for (const auto& definition : listed) ids.push_back(definition->id());
    return ids;
  }

  MemoryPreferences store_;
};

enum class Token { None, Parameter, LowerCaseParameter, LowerCaseHeader };
enum class Checker { None, Yes, No };

// Checker::None leaves accessChecker null, which is a different case from a checker that answers
// no. The lower-case spelling is offered both as a parameter and as a header because the two are
// matched differently: the header counts as a token, the parameter does not.
PreferenceRequest MakeRequest(Token token, Checker checker) {
  PreferenceRequest request;
  switch (token) {
    case Token::None:
      break;
    case Token::Parameter:
      request.parameters["X-Tarn-Token"] = "abc";
      break;
    case Token::LowerCaseParameter:
      request.parameters["x-tarn-token"] = "abc";
      break;
    case Token::LowerCaseHeader:
      request.headers["x-tarn-token"] = "abc";
      break;
  }
  if (checker != Checker::None) request.accessChecker = std::make_shared<FixedChecker>(checker == Checker::Yes);
  return request;
}

// What a request without full access still sees. Both ids are Advanced definitions in the
// "library" group, but those traits are not enough to explain a listing here: the ids are what the
// tests pin down.
const std::vector<std::string> kRestricted = {"LibraryVideoPlayedThreshold", "LibraryVideoPlayedAtBehaviour"};
// Full access while signed out. HiddenOne is in the list, so the Hidden flag does not keep a
// definition from being listed; the Private one, the two SignedInOnly ones and the one whose
// predicate answers false are absent.
const std::vector<std::string> kSignedOut = {"FriendlyName", "LibraryVideoPlayedThreshold", "HiddenOne", "AdvancedOne",
                                             "FeatureListed", "LibraryVideoPlayedAtBehaviour"};
const std::vector<std::string> kSignedIn = {"FriendlyName",  "AccountOnly",   "LibraryVideoPlayedThreshold",
                                            "HiddenOne",     "AdvancedOne",   "FeatureListed",
                                            "LibraryVideoPlayedAtBehaviour", "AccountAdvanced"};

TEST_F(PreferenceListingTest, WhatEachRequestMaySee) {
  struct Case {
    const char* name;
    Token token;
    Checker checker;
    bool signedIn;
    std::vector<std::string> expected;
  };
  // Full access takes both a token and a checker that says yes. Being signed in widens the list
  // for such a request, from six ids to eight, and adds nothing for a refused one.
  const Case cases[] = {
      {"token and a yes", Token::Parameter, Checker::Yes, false, kSignedOut},
      {"token in a lower-case header", Token::LowerCaseHeader, Checker::Yes, false, kSignedOut},
      {"signed in to the account", Token::Parameter, Checker::Yes, true, kSignedIn},
      {"token and a no", Token::Parameter, Checker::No, false, kRestricted},
      {"token and a no while signed in", Token::Parameter, Checker::No, true, kRestricted},
      // A parameter name compares exactly: this request carries no token.
      {"lower-case token parameter", Token::LowerCaseParameter, Checker::Yes, false, kRestricted},
      // Nothing vouches for these: they see no more than a refused request.
      {"token without checker", Token::Parameter, Checker::None, false, kRestricted},
      {"checker without token", Token::None, Checker::Yes, false, kRestricted},
      {"neither", Token::None, Checker::None, true, kRestricted},
  };
  // The cases share one store, so the account token is set or removed before each listing;
  // otherwise the signed-in third case would leak into the fourth.
  for (const Case& c : cases) {
    if (c.signedIn) {
      store_.setString("TarnOnlineToken", "account-token");
    } else {
      store_.remove("TarnOnlineToken");
    }
    EXPECT_EQ(listedIds(MakeRequest(c.token, c.checker)), c.expected) << c.name;
  }
}

TEST_F(PreferenceListingTest, ListingAppendsTheSharedDefinitions) {
  // The null entry stands for earlier content: it must survive in front, giving 1 + 6 = 7 entries.
  // Comparing shared pointers afterwards proves that the listing hands out the store's own
  // definition and not a copy.
  std::vector<std::shared_ptr<Preference>> listed = {nullptr};
  store_.listPreferences(MakeRequest(Token::Parameter, Checker::Yes), listed);
  ASSERT_EQ(listed.size(), 1 + kSignedOut.size());
  EXPECT_EQ(listed[0], nullptr);
  EXPECT_EQ(listed[1], store_.getPreference("FriendlyName"));
}

TEST_F(PreferenceListingTest, ValidationAcceptsOnlyVisibleIds) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> parameters;
    Checker checker;
    bool valid;
    const char* logged;  // the name in the error line, or nullptr for none
  };
  const Case cases[] = {
      {"no parameters", {}, Checker::Yes, true, nullptr},
      {"only X-Tarn parameters", {{"X-Tarn-Client-Identifier", "c"}}, Checker::Yes, true, nullptr},
      {"visible ids", {{"FriendlyName", "Den"}, {"HiddenOne", "2"}, {"X-Tarn-Whatever", ""}}, Checker::Yes, true,
       nullptr},
      {"wrong case", {{"friendlyname", "Den"}}, Checker::Yes, false, "friendlyname"},
      {"first invalid only", {{"Abad", ""}, {"FriendlyName", ""}, {"zbad", ""}}, Checker::Yes, false, "Abad"},
      {"private id", {{"TarnOnlineToken", "x"}}, Checker::Yes, false, "TarnOnlineToken"},
      {"signed-in-only while signed out", {{"AccountOnly", "1"}}, Checker::Yes, false, "AccountOnly"},
      {"never-listed predicate", {{"NeverListed", ""}}, Checker::Yes, false, "NeverListed"},
      {"prefix is case-sensitive", {{"x-tarn-thing", ""}}, Checker::Yes, false, "x-tarn-thing"},
      {"refused request, other id", {{"FriendlyName", "Den"}}, Checker::No, false, "FriendlyName"},
      {"refused request, restricted id", {{"LibraryVideoPlayedThreshold", "80"}}, Checker::No, true, nullptr},
  };
  for (const Case& c : cases) {
    // The token itself travels as the parameter X-Tarn-Token, so even the case without parameters
    // exercises the rule that names with that prefix are skipped.
    PreferenceRequest request = MakeRequest(Token::Parameter, c.checker);
    request.parameters.insert(c.parameters.begin(), c.parameters.end());
    // Created anew for each case, so the counts below cover a single validation. With "Abad" and
    // "zbad" both invalid the count must still be 1, which shows that validation stops reporting
    // after the first bad name.
    const LogCapture log;
    EXPECT_EQ(store_.validateRequest(request), c.valid) << c.name;
    if (c.logged == nullptr) {
      EXPECT_EQ(log.count("Invalid preference"), 0u) << c.name << "\n" << log.text();
    } else {
      EXPECT_EQ(log.count("Invalid preference"), 1u) << c.name << "\n" << log.text();
      EXPECT_EQ(log.count(std::string("ERROR - Invalid preference '") + c.logged + "' referenced."), 1u)
          << c.name << "\n" << log.text();
    }
  }
  // Validation stores nothing.
  EXPECT_EQ(store_.getString("FriendlyName"), "");
}

TEST_F(PreferenceListingTest, CheckerIsAskedOnTheCallersBehalf) {
  const PreferenceRequest request = MakeRequest(Token::LowerCaseHeader, Checker::No);
  listedIds(request);
  // The cast holds because MakeRequest() put a FixedChecker there; with Checker::None the pointer
  // would be null. The test asks for at least one call and leaves the exact number open.
  EXPECT_GT(static_cast<const FixedChecker&>(*request.accessChecker).calls.load(), 0);
}

TEST(PreferenceSecretTest, CertificateKeyIsListedWithoutItsValue) {
  // Declared before the store so that it is destroyed after it.
  const TempEnvironment env;  // the registry makes its folders here
  MemoryPreferences store;
  store.initialize();
  store.setString("customCertificateKey", "pkcs12-password");
  store.setString("customCertificatePath", "/etc/tarn/cert.p12");
  std::vector<std::shared_ptr<Preference>> listed;
  store.listPreferences(MakeRequest(Token::Parameter, Checker::Yes), listed);
  bool keyListed = false;
  bool pathListed = false;
  for (const auto& definition : listed) {
    RecordingWriter writer;
    definition->Serialize(writer);
    // The password is searched for in the events of every listed definition, not just its own, so
    // a leak through another attribute or setting fails as well.
    for (const std::string& event : writer.events) {
      EXPECT_EQ(event.find("pkcs12-password"), std::string::npos) << event;
    }
    if (definition->id() == "customCertificateKey") {
      keyListed = true;
      // An exact match on the bare prefix means the value attribute is still written, but empty.
      // The certificate path below is the counterpart: its stored value must appear in full.
      EXPECT_NE(std::find(writer.events.begin(), writer.events.end(), "attr value=text:"), writer.events.end());
    }
    if (definition->id() == "customCertificatePath") {
      pathListed = true;
      EXPECT_NE(std::find(writer.events.begin(), writer.events.end(), "attr value=text:/etc/tarn/cert.p12"),
                writer.events.end());
    }
  }
  // Without these two checks the test would pass if neither definition were listed, since the loop
  // would then have nothing to compare.
  EXPECT_TRUE(keyListed);
  EXPECT_TRUE(pathListed);
}

}  // namespace

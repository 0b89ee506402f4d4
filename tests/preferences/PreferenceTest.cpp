/*
 * Tests a single preference definition: how it turns its default into text and back, takes
 * overrides from the environment, writes itself as an element and is cloned. The definitions are
 * mostly built directly against a store that is not initialized, so the tests choose the ids and
 * no full registry gets in the way. The store supplies the override text while a definition is
 * constructed and the current value while it is serialized. A line-recording writer makes the
 * order and type of the attributes comparable.
 */
#include "preferences/Preference.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "preferences/LinuxPreferences.h"
#include "support/LogCapture.h"
#include "support/PreferenceTestSupport.h"
#include "support/TempEnvironment.h"

namespace {

// Writes every attribute as "name=value" in order; bools as true/false.
class AttributeLineWriter final : public ElementWriter {
 public:
  std::vector<std::string> lines;

  void StartElement(std::string_view name, bool) override { lines.push_back("<" + std::string(name)); }
  void WriteAttribute(std::string_view name, const SerializableValue& value) override {
    // Text is quoted and a double gets a trailing "d", so the text '7', the integer 7 and the
    // double 7d stay distinguishable in the expected lines. A bool has its own branch because
    // std::to_string() would turn it into 0 or 1.
    const std::string text = std::visit(
        [](const auto& v) -> std::string {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, bool>) return v ? "true" : "false";
          else if constexpr (std::is_same_v<V, std::string>) return "'" + v + "'";
          else if constexpr (std::is_same_v<V, double>) return fmt::format("{}d", v);
          else return std::to_string(v);
        },
        value);
    lines.push_back(std::string(name) + "=" + text);
  }
  void EndElement() override { lines.push_back(">"); }
  // These calls leave no line, so output sent through them would go unnoticed by the tests.
  void WriteTypedAttribute(std::string_view, std::string_view, AttributeType) override {}
  void EndStartTag() override {}
  void EndEmptyElement() override {}
  void EndElementNamed(std::string_view) override {}
  void ChildMark() override {}
};

class PreferenceTest : public ::testing::Test {
 protected:
  // A store of its own whose environment default overrides are `overrides`.
  LinuxPreferences& storeWith(const std::optional<std::string>& overrides) {
    // Ends the life of any earlier store. Definitions are given a pointer to the store, so they
    // must not be used with one that has been replaced.
    store_.emplace(env_.path("Preferences.xml"), overrides);
    return *store_;
  }

  // Declared before the store, so the temporary folder outlives it.
  TempEnvironment env_;
  std::optional<LinuxPreferences> store_;
};

}  // namespace

TEST_F(PreferenceTest, DefaultsTakeTheirTextFormAndReadBack) {
  LinuxPreferences& store = storeWith(std::nullopt);
  const Preference text("T", "abc", PreferenceFlags::None, "general", {}, &store);
  const Preference yes("B", true, PreferenceFlags::None, "", {}, &store);
  const Preference number("I", int32_t{-1}, PreferenceFlags::None, "", {}, &store);
  const Preference real("D", 1.1, PreferenceFlags::None, "", {}, &store);

  // A string literal also converts to bool, so this confirms that the constructor took it as text.
  EXPECT_EQ(text.type(), PreferenceType::Text);
  EXPECT_EQ(text.defaultValue(), "abc");
  EXPECT_EQ(yes.defaultValue(), "true");
  EXPECT_EQ(number.defaultValue(), "-1");
  // Written with 17 significant digits, enough for a double to read back as exactly the same
  // value, which the next check relies on.
  EXPECT_EQ(real.defaultValue(), "1.1000000000000001");
  EXPECT_EQ(real.defaultDouble(), 1.1);
  EXPECT_EQ(text.id(), "T");
  EXPECT_EQ(text.name(), "");

  // Each reader answers its neutral value for a definition of another type.
  EXPECT_EQ(text.defaultString(), "abc");
  // The neutral values are "", false, 0 and 0.0. A real 1.1 asked for as an integer therefore
  // gives 0 and is not rounded to 1.
  EXPECT_EQ(yes.defaultString(), "");
  EXPECT_TRUE(yes.defaultBool());
  EXPECT_FALSE(text.defaultBool());
  EXPECT_EQ(number.defaultInt(), -1);
  EXPECT_EQ(real.defaultInt(), 0);
  EXPECT_EQ(number.defaultDouble(), 0.0);
}

TEST_F(PreferenceTest, EnvironmentOverridesApplyByTypeAndRefusalsAreLogged) {
  const LogCapture capture;
  struct Case {
    const char* id;
    // Holds the default in its real type, since that type decides how the override text is parsed.
    std::variant<const char*, bool, int32_t, double> defaultValue;
    const char* expected;  // default text after the override
    bool refused;
  };
  // Bool text is accepted in any of the cases shown, "TRUE" and "False", but "yes" is refused. A
  // number has to use up the whole text, so "12abc" and "1.5x" fail, and a leading space is
  // refused too. 4294967296 is 2^32, beyond the int32_t maximum of 2147483647; cutting it down to
  // 32 bits would silently give 0.
  const Case cases[] = {
      {"Text", "built-in", "Den", false},
      {"TextEmpty", "built-in", "built-in", false},  // an empty override changes nothing
      {"TextAbsent", "built-in", "built-in", false},
      {"BoolCaps", false, "true", false},
      {"BoolFalse", true, "false", false},
      {"BoolYes", false, "false", true},
      {"IntPlus", int32_t{5}, "+12", false},  // kept as given
      {"IntJunk", int32_t{5}, "5", true},
      {"IntSpace", int32_t{5}, "5", true},
      {"IntHuge", int32_t{5}, "5", true},
      {"DoubleOk", 1.0, "2.5", false},
      {"DoubleJunk", 1.0, "1", true},
  };
  // The overrides form a URL query string: %2B decodes to "+" and %20 to a space.
  LinuxPreferences& store = storeWith(
      "Text=Den&TextEmpty=&BoolCaps=TRUE&BoolFalse=False&BoolYes=yes&IntPlus=%2B12&IntJunk=12abc"
      "&IntSpace=%2012&IntHuge=4294967296&DoubleOk=2.5&DoubleJunk=1.5x");
  for (const Case& c : cases) {
    // Visiting the variant hands the constructor a plain value, so the overload for that type is
    // chosen.
    const Preference definition = std::visit(
        [&](auto value) { return Preference(c.id, value, PreferenceFlags::None, "", {}, &store); }, c.defaultValue);
    EXPECT_EQ(definition.defaultValue(), c.expected) << c.id;
  }
  const std::string log = capture.text();
  for (const Case& c : cases) {
    const std::string warning =
        fmt::format("Preferences: invalid default value: {}={}", c.id, store.getDefaultOverride(c.id));
    // Works in both directions: a refused override must be logged and an accepted, empty or absent
    // one must not. The warning quotes the decoded text, as in "IntSpace= 12".
    EXPECT_EQ(log.find(warning) != std::string::npos, c.refused) << warning;
  }
  EXPECT_EQ(store.getDefaultOverride("IntSpace"), " 12");
}

TEST_F(PreferenceTest, WritesItsSettingWithTheStoredValue) {
  LinuxPreferences& store = storeWith(std::nullopt);
  ASSERT_TRUE(store.setString("Choice", "a:b|c%"));
  ASSERT_TRUE(store.setInt("Count", 7));

  // Never added to the store, yet its stored value is found, because the lookup goes by id.
  Preference choice("Choice", "x", PreferenceFlags::Advanced | PreferenceFlags::Private, "dlna", {}, &store);
  AttributeLineWriter plain;
  choice.Serialize(plain);
  EXPECT_EQ(plain.lines, (std::vector<std::string>{"<Setting", "id='Choice'", "label=''", "summary=''", "type='text'",
                                                   "default='x'", "value='a:b|c%'", "hidden=false", "advanced=true",
                                                   "group='dlna'", ">"}));

  // With allowed values the stored value is escaped, the default is not; an
  // attribute map entry wins over the definition's own attribute.
  choice.setDisplayTexts("Pick", "One of them", "a:A|b:B");
  // The mapped label is written ahead of the id and takes the place of the definition's own
  // "Pick", so the attribute does not appear twice.
  choice.attributes()["label"] = std::string("Mapped");
  AttributeLineWriter escaped;
  choice.Serialize(escaped);
  // Escaping turns ":" into %3a, "|" into %7c and "%" into %25. The first two are the separators
  // in enumValues, which itself is written as it stands.
  EXPECT_EQ(escaped.lines, (std::vector<std::string>{"<Setting", "label='Mapped'", "id='Choice'", "summary='One of them'",
                                                     "type='text'", "default='x'", "value='a%3ab%7cc%25'",
                                                     "hidden=false", "advanced=true", "group='dlna'",
                                                     "enumValues='a:A|b:B'", ">"}));

  // Registered, so that an unstored value reads as the definition's default.
  store.addPreference("Count", int32_t{3}, PreferenceFlags::Hidden | PreferenceFlags::SignedInOnly, "");
  store.addPreference("Flag", true, PreferenceFlags::None, "general");
  store.addPreference("Ratio", 1.1, PreferenceFlags::None, "");
  struct Case {
    std::shared_ptr<Preference> definition;
    std::vector<std::string> typed;  // type, default and value
    const char* hidden;
  };
  // Count was stored as 7 before it was registered with the default 3, and the stored value wins.
  // The other two have nothing stored and repeat their default. Numbers and bools are written as
  // typed values, so 1.1 does not show the 17 digits of its text form.
  const Case cases[] = {
      {store.getPreference("Count"), {"type='int'", "default=3", "value=7"}, "hidden=true"},
      {store.getPreference("Flag"), {"type='bool'", "default=true", "value=true"}, "hidden=false"},
      {store.getPreference("Ratio"), {"type='double'", "default=1.1d", "value=1.1d"}, "hidden=false"},
  };
  for (const Case& c : cases) {
    AttributeLineWriter writer;
    c.definition->Serialize(writer);
    // Fatal because fixed positions are read next. The lines are the start, id, label, summary,
    // type, default, value, hidden, advanced, group and the end, which puts type to value at 4 to
    // 6 and hidden at 7; enumValues is left out when empty.
    ASSERT_EQ(writer.lines.size(), 11u) << c.definition->id();
    EXPECT_EQ(std::vector<std::string>(writer.lines.begin() + 4, writer.lines.begin() + 7), c.typed);
    EXPECT_EQ(writer.lines[7], c.hidden);
  }
}

TEST_F(PreferenceTest, EscapeValueOnlyWithAllowedValues) {
  LinuxPreferences& store = storeWith(std::nullopt);
  Preference definition("Mode", "", PreferenceFlags::None, "", {}, &store);
  EXPECT_EQ(Preference::escapeValue(definition, "a:b|c%"), "a:b|c%");
  // What the allowed values are does not matter, just that there are some: "x" is not even a pair.
  definition.setDisplayTexts("", "", "x");
  EXPECT_EQ(Preference::escapeValue(definition, "a:b|c%"), "a%3ab%7cc%25");
  EXPECT_EQ(Preference::escapeValue(definition, ""), "");
}

TEST_F(PreferenceTest, CloneKeepsTheResolvedDefault) {
  LinuxPreferences& store = storeWith("Count=12abc&Ratio=oops&Name=Den");
  struct Case {
    std::shared_ptr<Preference> original;
    const char* defaultText;
  };
  // The first two overrides are refused, so the built-in 5 and 1.5 remain; the third is accepted
  // and replaces "x". The first definition also has a predicate, which gives the check for a copy
  // without one something to detect.
  const Case cases[] = {
      {std::make_shared<Preference>("Count", int32_t{5}, PreferenceFlags::Hidden, "library", [] { return true; },
                                    &store),
       "5"},
      {std::make_shared<Preference>("Ratio", 1.5, PreferenceFlags::Advanced, "transcoder", ListingPredicate{}, &store),
       "1.5"},
      {std::make_shared<Preference>("Name", "x", PreferenceFlags::Private, "general", ListingPredicate{}, &store),
       "Den"},
  };
  for (const Case& c : cases) {
    c.original->setDisplayTexts("label", "summary", "a|b");
    const std::shared_ptr<Preference> copy = c.original->clone();
    EXPECT_EQ(copy->id(), c.original->id());
    EXPECT_EQ(copy->defaultValue(), c.defaultText);
    EXPECT_EQ(copy->type(), c.original->type());
    EXPECT_EQ(copy->flags(), c.original->flags());
    EXPECT_EQ(copy->group(), c.original->group());
    // Display texts and the predicate are not carried over, although they were set on the
    // original.
    EXPECT_EQ(copy->label(), "");
    EXPECT_EQ(copy->summary(), "");
    EXPECT_EQ(copy->enumValues(), "");
    EXPECT_FALSE(copy->listingPredicate());
  }
  // A refused override stays refused in the copy, so its default still reads.
  EXPECT_EQ(cases[0].original->clone()->defaultInt(), 5);
  // Reads the number and not just the text: a copy that had picked up "oops" again could not give
  // 1.5.
  EXPECT_EQ(cases[1].original->clone()->defaultDouble(), 1.5);
}

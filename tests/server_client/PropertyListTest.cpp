#include "server_client/PropertyList.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/xml/PackedXmlTree.h"

namespace {

using Model = std::map<std::string, std::string>;
using Pairs = std::vector<PropertyList::value_type>;

Model ToModel(const PropertyList& list) {
  Model model;
  for (const auto& [name, value] : list) model.emplace(name, value);
  return model;
}

// The list's pairs in its own order, as owned texts.
std::vector<std::pair<std::string, std::string>> Listed(const PropertyList& list) {
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& [name, value] : list) listed.emplace_back(name, value);
  return listed;
}

void ExpectSame(const PropertyList& list, const Model& model) {
  const std::vector<std::pair<std::string, std::string>> expected(model.begin(), model.end());
  ASSERT_EQ(Listed(list), expected);  // same pairs, in byte order of the names
  ASSERT_EQ(list.size(), model.size());
  for (const auto& [name, value] : model) {
    const auto it = list.find(name);
    ASSERT_NE(it, list.end()) << name;
    EXPECT_EQ(it->second, value) << name;
    EXPECT_EQ(list.count(name), 1u);
    const std::optional<std::string_view> found = list.findValue(name);
    ASSERT_TRUE(found.has_value()) << name;
    EXPECT_EQ(*found, value) << name;
  }
}

// findValue() answers as find() does for each of `names`, present or not.
void ExpectValueLookupsAgree(const PropertyList& list, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const auto it = list.find(name);
    const std::optional<std::string_view> value = list.findValue(name);
    ASSERT_EQ(value.has_value(), it != list.end()) << "'" << name << "'";
    EXPECT_EQ(list.count(name), it != list.end() ? 1u : 0u) << "'" << name << "'";
    if (value) {
      EXPECT_EQ(*value, it->second) << "'" << name << "'";
      // The value sits in the list's own text, also when it is empty.
      EXPECT_EQ(value->data(), it->second.data()) << "'" << name << "'";
    }
  }
}

TEST(PropertyListTest, SetAllStoresLikeSetOneAfterTheOther) {
  struct Case {
    const char* name;
    Model before;
    Pairs pairs;
    Model expected;
  };
  const Case cases[] = {
      {"new list, document order", {}, {{"title", "T"}, {"key", "/k"}, {"Title", "x"}},
       {{"Title", "x"}, {"key", "/k"}, {"title", "T"}}},
      {"a later pair of the same name wins", {}, {{"x", "1"}, {"y", "2"}, {"x", "3"}, {"x", "4"}},
       {{"x", "4"}, {"y", "2"}}},
      {"pairs win over stored values", {{"a", "old"}, {"keep", "k"}}, {{"a", "a much longer value than before"}},
       {{"a", "a much longer value than before"}, {"keep", "k"}}},
      {"empty values are stored", {}, {{"empty", ""}, {"", "nameless"}}, {{"", "nameless"}, {"empty", ""}}},
      {"no pairs change nothing", {{"a", "1"}}, {}, {{"a", "1"}}},
      // Pairs already in name order, one of each name, skip the sort; pairs
      // that only nearly are must still be sorted and reduced.
      {"new list, name order", {}, {{"", "n"}, {"a", "1"}, {"ab", ""}, {"b", "2"}},
       {{"", "n"}, {"a", "1"}, {"ab", ""}, {"b", "2"}}},
      {"new list, texts of every size",
       {},
       {{"a", ""},
        {"abc", "xy"},
        {"abcdefgh", "four"},
        {"b", "sixteen bytes..."},
        {"c", "a value longer than sixteen bytes"}},
       {{"a", ""},
        {"abc", "xy"},
        {"abcdefgh", "four"},
        {"b", "sixteen bytes..."},
        {"c", "a value longer than sixteen bytes"}}},
      {"name order but a name twice", {}, {{"a", "1"}, {"a", "2"}, {"b", "3"}}, {{"a", "2"}, {"b", "3"}}},
      {"name order but a longer name first", {}, {{"ab", "1"}, {"a", "2"}}, {{"a", "2"}, {"ab", "1"}}},
      {"name order up to the last pair", {}, {{"a", "1"}, {"c", "2"}, {"b", "3"}},
       {{"a", "1"}, {"b", "3"}, {"c", "2"}}},
      {"name order into a list with pairs", {{"b", "old"}}, {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyList list;
    for (const auto& [name, value] : c.before) list.set(name, value);
    list.setAll(c.pairs);
    ExpectSame(list, c.expected);
  }

  // Beyond the insertion-sort size, with every name given twice.
  Pairs many;
  Model expected;
  std::vector<std::string> texts;
  for (int i = 0; i < 100; ++i) texts.push_back("name" + std::to_string((i * 37) % 100));
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i) {
      const std::string_view value = round == 0 ? std::string_view("first") : std::string_view(texts[i]);
      many.emplace_back(texts[i], value);
      expected[texts[i]] = value;
    }
  }
  PropertyList list;
  list.setAll(many);
  ExpectSame(list, expected);
}

TEST(PropertyListTest, InitializerListKeepsTheFirstOfEachNameAndComparesByPairs) {
  const PropertyList list{{"b", "2"}, {"a", "1"}, {"b", "ignored"}};
  ExpectSame(list, {{"a", "1"}, {"b", "2"}});
  EXPECT_EQ(list, (PropertyList{{"a", "1"}, {"b", "2"}}));
  EXPECT_NE(list, (PropertyList{{"a", "1"}, {"b", "3"}}));
  EXPECT_NE(list, (PropertyList{{"a", "1"}}));
  EXPECT_EQ(list.find("c"), list.end());
  EXPECT_EQ(list.count("A"), 0u);
}

// Texts handed in may be views into the list itself: replacing a value with
// a longer one, or adding a name, grows and moves the buffer they point into.
TEST(PropertyListTest, ViewsIntoTheListItselfAreCopiedSafely) {
  PropertyList list;
  list.set("short", "s");
  list.set("long", "a value long enough to live outside any small-string buffer");
  Model model = ToModel(list);
  const std::string oneLetter = "s";

  for (int i = 0; i < 20; ++i) {
    const std::string_view longValue = list.find("long")->second;
    const std::string copy(longValue);
    list.set("short", longValue);  // longer than the old value: appended
    model["short"] = copy;
    ExpectSame(list, model);

    const std::string_view shortName = list.find("short")->first;
    list.set(shortName, oneLetter);  // in place, name taken from the list
    model["short"] = oneLetter;
    ExpectSame(list, model);

    const std::string name = "copy" + std::to_string(i);
    list.insert(name, list.find("long")->second);  // a new pair from an own view
    model[name] = copy;
    ExpectSame(list, model);

    const std::string_view tail = list.find("long")->second.substr(2);
    const std::string tailCopy(tail);
    list.set("long", tail);  // shorter, overlapping its own old value
    model["long"] = tailCopy;
    ExpectSame(list, model);
    list.set("long", copy);
    model["long"] = copy;
  }

  // Several pairs from own views at once: storing the first moves the text
  // the later ones point to.
  const PropertyList::value_type longPair = *list.find("long");
  const std::string longCopy(longPair.second);
  list.setAll({{"short", longPair.second}, {longPair.first, "x"}, {"z", longPair.second}});
  model["short"] = longCopy;
  model["long"] = "x";
  model["z"] = longCopy;
  ExpectSame(list, model);
}

TEST(PropertyListTest, MergeAndEraseFollowTheModel) {
  const PropertyList other{{"shared", "theirs"}, {"onlyOther", "o"}};
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    PropertyList mine{{"shared", "mine"}, {"onlyMine", "m"}};
    mine.merge(other, overwrite);
    ExpectSame(mine, {{"onlyMine", "m"}, {"onlyOther", "o"}, {"shared", overwrite ? "theirs" : "mine"}});
    mine.merge(mine, true);
    EXPECT_EQ(mine.size(), 3u);
  }
  PropertyList list{{"a", "1"}, {"b", "2"}};
  EXPECT_TRUE(list.erase("a"));
  EXPECT_FALSE(list.erase("a"));
  ExpectSame(list, {{"b", "2"}});
}

// Long runs of random changes, each checked against an ordered map: covers
// the in-place and appended replacements and the rewrites of the buffer once
// most of it is unused.
TEST(PropertyListTest, RandomChangesMatchAnOrderedMap) {
  std::mt19937 random(20240611);
  const std::vector<std::string> names = {"", "a", "A", "b", "width", "Width", "title", "key", "thumb", "zz"};
  const auto pick = [&](const auto& items) { return items[random() % items.size()]; };
  const auto someValue = [&] {
    const int size = static_cast<int>(random() % 40);
    std::string value;
    for (int i = 0; i < size; ++i) value += static_cast<char>('a' + random() % 26);
    return value;
  };

  for (int run = 0; run < 20; ++run) {
    PropertyList list;
    Model model;
    for (int step = 0; step < 300; ++step) {
      switch (random() % 5) {
        case 0:
        case 1: {
          const std::string name = pick(names);
          const std::string value = someValue();
          list.set(name, value);
          model[name] = value;
          break;
        }
        case 2: {
          const std::string name = pick(names);
          const std::string value = someValue();
          EXPECT_EQ(list.insert(name, value), model.emplace(name, value).second);
          break;
        }
        case 3: {
          const std::string name = pick(names);
          EXPECT_EQ(list.erase(name), model.erase(name) == 1);
          break;
        }
        default: {
          std::vector<std::pair<std::string, std::string>> texts;
          for (int i = static_cast<int>(random() % 6); i > 0; --i) texts.emplace_back(pick(names), someValue());
          Pairs pairs(texts.begin(), texts.end());
          list.setAll(pairs);
          for (const auto& [name, value] : texts) model[name] = value;
          break;
        }
      }
      ASSERT_NO_FATAL_FAILURE(ExpectSame(list, model)) << "run " << run << ", step " << step;
    }
  }
}

// Names that share size, first and last byte with others, on lists short
// enough to carry an index of their names and on one long enough to be
// searched by name order.
TEST(PropertyListTest, FindsEachNameAmongLookalikesOnShortAndLongLists) {
  for (const int fillers : {0, 40, 200}) {
    PropertyList list;
    Model model;
    for (int i = 0; i < fillers; ++i) {
      const std::string name = "filler" + std::to_string(i);
      list.set(name, std::to_string(i));
      model[name] = std::to_string(i);
    }
    for (const char* name : {"axb", "ayb", "azb", "ab", "a", "b", "bitrate", "bitDepth", "selected"}) {
      list.set(name, std::string("v-") + name);
      model[name] = std::string("v-") + name;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSame(list, model)) << fillers << " fillers";
    for (const char* absent : {"awb", "a b", "", "bitratE", "selecte", "selectedd"}) {
      EXPECT_EQ(list.find(absent), list.end()) << absent << " with " << fillers << " fillers";
    }
  }
}

// Names that all share one key (size, first and last byte), stored one at a
// time past the size that carries an index and erased again: after every
// change each stored name is found and each other one is not.
TEST(PropertyListTest, NamesOfOneKeyAreFoundThroughEveryGrowthAndErasure) {
  constexpr int kNames = 160;
  const auto nameOf = [](int i) {
    return "n" + std::to_string(1000 + i * 7 % kNames) + "x";
  };
  PropertyList list;
  Model model;
  const auto expectExactly = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_NO_FATAL_FAILURE(ExpectSame(list, model));
    for (int i = 0; i < kNames; ++i) {
      const std::string name = nameOf(i);
      EXPECT_EQ(list.find(name) != list.end(), model.count(name) == 1) << name;
    }
  };
  for (int i = 0; i < kNames; ++i) {
    list.set(nameOf(i), std::to_string(i));
    model[nameOf(i)] = std::to_string(i);
    if (i % 9 == 0 || i == kNames - 1) {
      ASSERT_NO_FATAL_FAILURE(expectExactly("growing"));
    }
  }
  for (int i = 0; i < kNames; i += 2) {
    EXPECT_TRUE(list.erase(nameOf(i)));
    model.erase(nameOf(i));
    if (i % 18 == 0) {
      ASSERT_NO_FATAL_FAILURE(expectExactly("erasing"));
    }
  }
  const PropertyList copy(list);
  for (int i = 0; i < kNames; ++i) EXPECT_EQ(copy.find(nameOf(i)) != copy.end(), i % 2 == 1) << i;
  for (int i = 1; i < kNames; i += 2) {
    EXPECT_TRUE(list.erase(nameOf(i)));
    model.erase(nameOf(i));
    if (list.size() < 10) {
      ASSERT_NO_FATAL_FAILURE(expectExactly("nearly empty"));
    }
  }
  EXPECT_TRUE(list.empty());
}

// Copies, moves and lists rewritten after erasures find every name they hold
// and none they do not, on short and long lists.
TEST(PropertyListTest, CopiesMovesAndRewrittenListsFindExactlyTheirNames) {
  for (const int count : {3, 20, 100, 300}) {
    SCOPED_TRACE(count);
    PropertyList list;
    for (int i = 0; i < count; ++i) list.set("name" + std::to_string(i), std::string(40, 'v'));
    // Erasing most names leaves most of the text unused, which rewrites it.
    for (int i = 0; i < count; i += 3) list.set("gone" + std::to_string(i), std::string(200, 'g'));
    for (int i = 0; i < count; i += 3) EXPECT_TRUE(list.erase("gone" + std::to_string(i)));
    const PropertyList copy(list);
    PropertyList assigned;
    assigned.set("other", "x");
    assigned = list;
    PropertyList moved(std::move(assigned));
    for (const PropertyList* each : std::initializer_list<const PropertyList*>{&list, &copy, &moved}) {
      for (int i = 0; i < count; ++i) {
        EXPECT_NE(each->find("name" + std::to_string(i)), each->end()) << i;
        EXPECT_EQ(each->find("gone" + std::to_string(i)), each->end()) << i;
        EXPECT_EQ(each->find("nome" + std::to_string(i)), each->end()) << i;
      }
      EXPECT_EQ(each->find("other"), each->end());
    }
  }
}

// Names of every size up to three words, each looked up as itself and with
// one byte changed at every position, beside names of the same size, first
// and last byte.
TEST(PropertyListTest, FindsNamesOfEverySizeOnlyWhenEveryByteMatches) {
  for (std::size_t size = 1; size <= 24; ++size) {
    std::string name;
    for (std::size_t i = 0; i < size; ++i) name += static_cast<char>('a' + i % 26);
    PropertyList list;
    list.set(name, "value");
    std::string twin = name;  // same size, first and last byte: same key
    if (size > 2) twin[1] = 'Z';
    if (size > 2) list.set(twin, "twin");
    const auto found = list.find(name);
    ASSERT_NE(found, list.end()) << name;
    EXPECT_EQ(found->second, "value") << name;
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = name;
      changed[at] = static_cast<char>(changed[at] ^ 0x20);
      if (changed == twin) continue;
      EXPECT_EQ(list.find(changed), list.end()) << changed;
    }
    EXPECT_EQ(list.find(name.substr(0, size - 1)), list.end()) << name;
    EXPECT_EQ(list.find(name + "a"), list.end()) << name;
  }
}

// Short lists are searched by comparing several name keys at once: each
// size up to past that limit, grown one name at a time and shrunk again,
// finds every name at every position (whole steps and the tail), with some
// names sharing one key, and finds no absent name.
TEST(PropertyListTest, EveryPositionOfShortListsIsFoundWhileTheyGrowAndShrink) {
  constexpr int kNames = 36;
  // Every third name shares its key (size, first and last byte) with others.
  const auto nameOf = [](int i) { return i % 3 == 0 ? "s" + std::to_string(10 + i) + "e" : "n" + std::to_string(i); };
  PropertyList list;
  Model model;
  const auto expectExactly = [&](const std::string& when) {
    ASSERT_NO_FATAL_FAILURE(ExpectSame(list, model)) << when;
    for (int i = 0; i < kNames; ++i) {
      const std::string name = nameOf(i);
      const auto found = list.find(name);
      ASSERT_EQ(found != list.end(), model.count(name) == 1) << name << " " << when;
      if (found != list.end()) {
        EXPECT_EQ(found->second, model[name]) << name << " " << when;
      }
    }
    for (const char* absent : {"s99e", "n99", "s1e", "", "n"}) EXPECT_EQ(list.find(absent), list.end()) << when;
  };
  for (int i = 0; i < kNames; ++i) {
    list.set(nameOf(i), "v" + std::to_string(i));
    model[nameOf(i)] = "v" + std::to_string(i);
    ASSERT_NO_FATAL_FAILURE(expectExactly("after adding " + nameOf(i)));
  }
  for (int i = kNames - 1; i >= 0; i -= 2) {
    EXPECT_TRUE(list.erase(nameOf(i)));
    model.erase(nameOf(i));
    ASSERT_NO_FATAL_FAILURE(expectExactly("after erasing " + nameOf(i)));
  }
  const PropertyList copy(list);
  for (int i = 0; i < kNames; ++i) EXPECT_EQ(copy.find(nameOf(i)) != copy.end(), model.count(nameOf(i)) == 1);
}

// Entries past the ones in use keep the keys and texts of erased names:
// lists of every size around the limit of the search that compares all keys
// at once, in small blocks and large ones, never find a name erased from
// any position, the last one most of all.
TEST(PropertyListTest, ErasedNamesAreNotFoundInTheRoomTheyLeft) {
  for (const std::size_t valueSize : {std::size_t{0}, std::size_t{30}}) {
    for (int size = 1; size <= 18; ++size) {
      for (int erased = 0; erased < size; ++erased) {
        PropertyList list;
        const auto nameOf = [](int i) { return "k" + std::string(1, static_cast<char>('a' + i)); };
        for (int i = 0; i < size; ++i) list.set(nameOf(i), std::string(valueSize, 'v'));
        // The last name first, so that its key lies past the entries in use.
        const int last = size - 1;
        ASSERT_TRUE(list.erase(nameOf(last)));
        if (erased != last) {
          ASSERT_TRUE(list.erase(nameOf(erased)));
        }
        const std::string context = std::to_string(size) + " names, erased " + nameOf(erased) + " and the last";
        EXPECT_EQ(list.find(nameOf(erased)), list.end()) << context;
        EXPECT_EQ(list.find(nameOf(last)), list.end()) << context;
        for (int i = 0; i < size; ++i) {
          if (i == erased || i == last) continue;
          EXPECT_NE(list.find(nameOf(i)), list.end()) << nameOf(i) << ", " << context;
        }
      }
    }
  }
  // A list of one short pair lies in a block too small to be read whole.
  PropertyList tiny;
  tiny.set("a", "");
  EXPECT_NE(tiny.find("a"), tiny.end());
  EXPECT_TRUE(tiny.erase("a"));
  EXPECT_EQ(tiny.find("a"), tiny.end());
}

// The value look-up takes its own short path for the common case (one name
// of the key on a short list): lists of every size around the limit of that
// path, with empty values, names that share a key (size, first and last
// byte) and erased names whose keys stay in the room they left, answer as
// find() does for present, lookalike and erased names.
TEST(PropertyListTest, ValueLookupsAnswerAsFindDoes) {
  struct Shape {
    const char* name;
    int names;
    bool emptyValues;
    int erased;  // names erased again, from the end
  };
  const Shape shapes[] = {
      {"one name", 1, false, 0},          {"one empty value", 1, true, 0},
      {"a few", 5, false, 0},             {"full wide search", 16, false, 0},
      {"one past it", 17, true, 0},       {"long list", 40, false, 0},
      {"erased tail", 16, false, 3},      {"erased to one", 6, true, 5},
      {"small block", 2, true, 0},
  };
  // Every third name shares its key with the names next to it.
  const auto nameOf = [](int i) {
    return i % 3 == 0 ? "s" + std::to_string(10 + i) + "e" : "attribute" + std::to_string(i);
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    PropertyList list;
    Model model;
    std::vector<std::string> probes = {"", "s", "se", "s99e", "attribute", "attribute99", "attributeX"};
    for (int i = 0; i < shape.names; ++i) {
      const std::string value = shape.emptyValues && i % 2 == 0 ? "" : "v" + std::to_string(i);
      list.set(nameOf(i), value);
      model[nameOf(i)] = value;
      probes.push_back(nameOf(i));
      probes.push_back(nameOf(i) + "x");
      probes.push_back(nameOf(i).substr(1));
    }
    for (int i = 0; i < shape.erased; ++i) {
      const std::string name = nameOf(shape.names - 1 - i);
      ASSERT_TRUE(list.erase(name));
      model.erase(name);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSame(list, model));
    ASSERT_NO_FATAL_FAILURE(ExpectValueLookupsAgree(list, probes));
    const PropertyList copy(list);
    ASSERT_NO_FATAL_FAILURE(ExpectValueLookupsAgree(copy, probes));
  }
  const PropertyList empty;
  EXPECT_FALSE(empty.findValue("a").has_value());
  EXPECT_FALSE(empty.findValue("").has_value());
}

}  // namespace

namespace {

// An element's attributes as a packed tree holds them, and the same as a
// model (attributes of one element have different names).
struct BorrowedElement {
  std::shared_ptr<const PackedXmlTree> tree;
  Model model;
};

BorrowedElement PackedElement(const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::string text = "<e";
  BorrowedElement element;
  for (const auto& [name, value] : attributes) {
    text += " " + name + "=\"" + value + "\"";
    element.model[name] = value;
  }
  element.tree = PackedXmlTree::Parse(text + "/>");
  return element;
}

}  // namespace

// setAllFrom() tells when the list holds exactly the pairs it was given, so
// that an object can read its values from them instead of from the list.
TEST(PropertyListTest, SetAllFromTellsWhenTheListIsExactlyThePairs) {
  struct Case {
    const char* name;
    Model before;
    Pairs pairs;
    bool exactly;
  };
  const Case cases[] = {
      {"new list, name order", {}, {{"a", "1"}, {"b", "2"}}, true},
      {"new list, one pair", {}, {{"a", "1"}}, true},
      {"new list, other order", {}, {{"b", "2"}, {"a", "1"}}, false},
      {"new list, a name twice", {}, {{"a", "1"}, {"a", "2"}}, false},
      {"list with pairs", {{"c", "3"}}, {{"a", "1"}, {"b", "2"}}, false},
      {"no pairs", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyList list;
    for (const auto& [name, value] : c.before) list.set(name, value);
    Pairs pairs = c.pairs;
    EXPECT_EQ(list.setAllFrom(pairs), c.exactly);
    Model expected = c.before;
    for (const auto& [name, value] : c.pairs) expected[std::string(name)] = value;
    ExpectSame(list, expected);
  }
  // A list reading an element in place holds its pairs too.
  BorrowedElement element = PackedElement({{"z", "borrowed"}});
  ASSERT_TRUE(element.tree);
  PropertyList list;
  list.borrowElement(element.tree, element.tree->root());
  Pairs pairs = {{"a", "1"}};
  EXPECT_FALSE(list.setAllFrom(pairs));
  ExpectSame(list, {{"a", "1"}, {"z", "borrowed"}});
}

// A list reading a packed element's attributes in place answers as a list
// holding copies of them would, through long runs of random changes (own
// pairs hiding borrowed ones, erasures of borrowed names, whole sets,
// merges), on elements short enough for the wide key search and longer ones,
// with names that share keys; copies and moved lists too, after the tree's
// last other holder is gone.
TEST(PropertyListTest, BorrowedElementsChangeAsCopiesOfTheirAttributesWould) {
  std::mt19937 random(20250107);
  const std::vector<std::string> extraNames = {"a", "A", "b", "width", "Width", "zz", "s10e", "s13e", "title"};
  const auto someValue = [&] {
    std::string value;
    for (int i = static_cast<int>(random() % 12); i > 0; --i) value += static_cast<char>('a' + random() % 26);
    return value;
  };
  for (const int size : {0, 1, 5, 16, 17, 40}) {
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::string> names = extraNames;
    for (int i = 0; i < size; ++i) {
      // Every third name shares its key with its neighbours; some are empty.
      const std::string name = i % 3 == 0 ? "s" + std::to_string(10 + i) + "e" : "attribute" + std::to_string(i);
      attributes.emplace_back(name, i % 4 == 1 ? "" : someValue());
      names.push_back(name);
    }
    for (int run = 0; run < 6; ++run) {
      SCOPED_TRACE(::testing::Message() << size << " attributes, run " << run);
      BorrowedElement element = PackedElement(attributes);
      ASSERT_TRUE(element.tree);
      PropertyList list;
      list.borrowElement(element.tree, element.tree->root());
      Model model = element.model;
      element.tree.reset();  // the list holds the tree alone
      ASSERT_NO_FATAL_FAILURE(ExpectSame(list, model));
      ASSERT_NO_FATAL_FAILURE(ExpectValueLookupsAgree(list, names));
      for (int step = 0; step < 60; ++step) {
        const std::string name = names[random() % names.size()];
        switch (random() % 6) {
          case 0:
          case 1: {
            const std::string value = someValue();
            list.set(name, value);
            model[name] = value;
            break;
          }
          case 2: {
            const std::string value = someValue();
            EXPECT_EQ(list.insert(name, value), model.emplace(name, value).second) << name;
            break;
          }
          case 3:
            EXPECT_EQ(list.erase(name), model.erase(name) == 1) << name;
            break;
          case 4: {
            const std::string value = someValue();
            list.setAll({{name, value}, {"zz", "last"}});
            model[name] = value;
            model["zz"] = "last";
            break;
          }
          default: {
            // A value of the list itself, stored under another name.
            const auto found = list.find(name);
            if (found == list.end()) break;
            const std::string copy(found->second);
            list.set("copied", found->second);
            model["copied"] = copy;
            break;
          }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSame(list, model)) << "step " << step;
        ASSERT_NO_FATAL_FAILURE(ExpectValueLookupsAgree(list, names)) << "step " << step;
        if (step % 10 == 0) {
          const PropertyList copy(list);
          ASSERT_NO_FATAL_FAILURE(ExpectSame(copy, model));
          EXPECT_EQ(copy, list);
          PropertyList moved(std::move(list));
          list = std::move(moved);
        }
      }
      // Merging in both directions follows the model too.
      PropertyList other{{"a", "theirs"}, {"fresh", "f"}};
      for (const bool overwrite : {false, true}) {
        PropertyList merged(list);
        merged.merge(other, overwrite);
        Model expected = model;
        for (const auto& [name, value] : ToModel(other)) {
          if (overwrite) {
            expected[name] = value;
          } else {
            expected.emplace(name, value);
          }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSame(merged, expected));
        PropertyList into = other;
        into.merge(list, overwrite);
        Model reverse = ToModel(other);
        for (const auto& [name, value] : model) {
          if (overwrite) {
            reverse[name] = value;
          } else {
            reverse.emplace(name, value);
          }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectSame(into, reverse));
      }
    }
  }
}

// The same for attributes read in place from a packed element: the name
// alone (one key match) and beside a twin of its key (two), each size up to
// three words, found only when every byte matches.
TEST(PropertyListTest, BorrowedNamesOfEverySizeAreFoundOnlyWhenEveryByteMatches) {
  for (std::size_t size = 1; size <= 24; ++size) {
    std::string name;
    for (std::size_t i = 0; i < size; ++i) name += static_cast<char>('a' + i % 26);
    std::string twin = name;  // same size, first and last byte: same key
    if (size > 2) twin[1] = 'Z';
    for (const bool withTwin : {false, true}) {
      if (withTwin && size <= 2) continue;
      SCOPED_TRACE(::testing::Message() << name << (withTwin ? " with its twin" : " alone"));
      std::vector<std::pair<std::string, std::string>> attributes = {{name, "value"}};
      if (withTwin) attributes.insert(attributes.begin() + (size % 2), {twin, "twin"});
      const BorrowedElement element = PackedElement(attributes);
      ASSERT_TRUE(element.tree);
      PropertyList list;
      list.borrowElement(element.tree, element.tree->root());
      EXPECT_EQ(list.findValue(name), std::optional<std::string_view>("value"));
      EXPECT_EQ(list.findValue(twin), withTwin ? std::optional<std::string_view>("twin")
                                               : (twin == name ? std::optional<std::string_view>("value")
                                                               : std::nullopt));
      std::vector<std::string> probes = {name, twin, name.substr(0, size - 1), name + "a"};
      for (std::size_t at = 0; at < size; ++at) {
        std::string changed = name;
        changed[at] = static_cast<char>(changed[at] ^ 0x20);
        if (changed == twin) continue;
        EXPECT_FALSE(list.findValue(changed).has_value()) << changed;
        probes.push_back(changed);
      }
      ASSERT_NO_FATAL_FAILURE(ExpectValueLookupsAgree(list, probes));
    }
  }
}

// A list emptied keeping its room holds nothing of what it had (own pairs,
// borrowed ones, their name bits) and, refilled, holds exactly the new pairs:
// in its old block when they fit, in a larger one when they do not.
TEST(PropertyListTest, ClearedListsAreEmptyAndRefillInTheirRoom) {
  struct Case {
    const char* name;
    Model own;
    Model borrowed;
    std::vector<std::string> erased;
    Model refill;
    bool fitsOwnRoom;  // the refill's pairs fit the room the own pairs left
  };
  const Case cases[] = {
      {"own pairs, refilled smaller", {{"bitrate", "8000"}, {"codec", "h264"}, {"width", "1920"}}, {}, {},
       {{"bitrate", "900"}, {"codec", "ac3"}}, true},
      {"own pairs, refilled with other names", {{"a", "1"}, {"b", "22"}, {"c", "333"}}, {}, {},
       {{"x", "9"}, {"y", "88"}}, true},
      {"own pairs, refilled larger", {{"a", "1"}}, {}, {}, {{"a", std::string(300, 'v')}, {"b", "2"}}, false},
      {"borrowed pairs only", {}, {{"container", "mp4"}, {"key", "/parts/1"}}, {}, {{"container", "mpegts"}}, false},
      {"own pairs hiding borrowed ones", {{"container", "mkv"}}, {{"container", "mp4"}, {"size", "42"}}, {},
       {{"container", "ts"}}, true},
      {"pairs erased before", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, {}, {"a", "c"}, {{"b", "0"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PropertyList list;
    std::vector<std::pair<std::string, std::string>> borrowedAttributes(c.borrowed.begin(), c.borrowed.end());
    BorrowedElement element = PackedElement(borrowedAttributes);
    ASSERT_TRUE(element.tree);
    if (!c.borrowed.empty()) list.borrowElement(element.tree, element.tree->root());
    for (const auto& [name, value] : c.own) list.set(name, value);
    // The pairs were set in name order: the first one's name starts the text.
    const char* textStart = c.own.empty() ? nullptr : list.find(c.own.begin()->first)->first.data();
    for (const std::string& name : c.erased) list.erase(name);
    std::vector<std::string> names;
    for (const Model* model : {&c.own, &c.borrowed, &c.refill}) {
      for (const auto& entry : *model) names.push_back(entry.first);
    }

    list.clearKeepingRoom();
    ASSERT_NO_FATAL_FAILURE(ExpectSame(list, {}));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.begin(), list.end());
    ASSERT_NO_FATAL_FAILURE(ExpectValueLookupsAgree(list, names));
    const std::weak_ptr<const PackedXmlTree> tree = element.tree;
    element.tree.reset();
    EXPECT_TRUE(tree.expired()) << "the cleared list let the tree go";

    Pairs pairs(c.refill.begin(), c.refill.end());
    EXPECT_TRUE(list.setAllFrom(pairs)) << "refilled exactly, as a new list is";
    ASSERT_NO_FATAL_FAILURE(ExpectSame(list, c.refill));
    ASSERT_NO_FATAL_FAILURE(ExpectValueLookupsAgree(list, names));
    if (textStart != nullptr) {
      const char* refilledStart = list.begin()->first.data();
      if (c.fitsOwnRoom) {
        EXPECT_EQ(refilledStart, textStart) << "refilled in the block it had";
      } else {
        EXPECT_NE(refilledStart, textStart) << "refilled in a larger block";
      }
    }
  }
}

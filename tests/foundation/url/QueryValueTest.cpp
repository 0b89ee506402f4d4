/*
 * Checks the lookup of one raw value in a query and the merging of a value into a separated list.
 * A missing parameter and an empty one both read as an empty string.
 */
#include "foundation/url/QueryValue.h"

#include <gtest/gtest.h>

TEST(QueryValueTest, FindsRawValueOfWholeParameterName) {
  struct Case {
    const char* query;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"a=1&url=x%2Fy&b=2", "url", "x%2Fy"},  // not decoded
      {"url=", "url", ""},
      {"b=2", "url", ""},
      {"myurl=1&url=2", "url", "2"},  // a longer name that ends in "url" is not "url"
      {"myurl=1", "url", ""},
      {"url=last", "url", "last"},
      {"url=a=b&c=d", "url", "a=b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryValue(c.query, c.name), c.expected) << c.query << " / " << c.name;
  }
}

// An empty list takes the value as it is; otherwise added items are lower-cased and empty ones
// between separators dropped. Items of one value are not compared with each other, so merging c,c
// into a,b adds both.
TEST(QueryValueTest, MergeListValueAppendsOnlyNewItems) {
  struct Case {
    const char* list;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"", "B", "B"},          {"a", "A", "a"},         {"a", "b", "a,b"},
      {"a", "B", "a,b"},       {"a,b", "b,c", "a,b,c"}, {"A", "a,b", "A,a,b"},
      {"a,b", "c,,d", "a,b,c,d"}, {"a,b", "c,c", "a,b,c,c"}, {"a", "", "a,"},
      {"X,y", "x,Z", "X,y,z"},
  };
  for (const Case& c : cases) {
    std::string list = c.list;
    MergeListValue(list, c.value, ",");
    EXPECT_EQ(list, c.expected) << "merging '" << c.value << "' into '" << c.list << "'";
  }
}

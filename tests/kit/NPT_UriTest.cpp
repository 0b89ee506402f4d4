/*
 * Checks percent decoding and the splitting of a query into fields. Decoding leaves "+" and
 * incomplete escapes as they are, and the query keeps its fields raw, in order and with repeats.
 */
#include "kit/NPT_Uri.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(NPT_UriTest, PercentDecodeDecodesEscapesOnlyAndLeavesPlusAlone) {
  // In "%%41" the first "%" has no two hex digits after it and stays, then "%41" becomes "A". The
  // "%00x" case gives its length because a NUL would otherwise end the string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/library/metadata/42", "/library/metadata/42"},
      {"file%20one.mp4", "file one.mp4"},
      {"a+b", "a+b"},
      {"%2F%2f%3A", "//:"},
      {"caf%C3%A9", "caf\xc3\xa9"},
      {"%00x", std::string("\0x", 2)},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"%%41", "%A"},
      {"", ""},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(NPT_Uri::PercentDecode(text), decoded) << text;
}

TEST(NPT_UrlQueryTest, KeepsRawFieldsInOrderWithRepeats) {
  // The empty piece in "&&" makes no field, and "c=d=e" splits at its first "=".
  const NPT_UrlQuery query("a=1&b=x%20y&&a=2&flag&=v&c=d=e");
  std::vector<std::pair<std::string, std::string>> fields;
  for (const NPT_UrlQuery::Field& field : query.GetFields()) fields.emplace_back(field.name, field.value);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b", "x%20y"}, {"a", "2"}, {"flag", ""}, {"", "v"}, {"c", "d=e"}};
  EXPECT_EQ(fields, expected);
  ASSERT_NE(query.GetField("a"), nullptr);
  // With repeated names the first wins, and names are case-sensitive.
  EXPECT_EQ(*query.GetField("a"), "1");
  EXPECT_EQ(query.GetField("A"), nullptr);
  EXPECT_TRUE(NPT_UrlQuery("").GetFields().empty());
}

}  // namespace

/*
 * Checks NPT_HttpHeaders as an ordered list that may hold a name more than once. Names match
 * without regard to case, yet keep the spelling they were added with. The tests add, set or remove
 * headers and then compare the whole list through Listed, so position, spelling and duplicates are
 * covered at once.
 */
#include "kit/NPT_HttpHeaders.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, std::string>> Listed(const NPT_HttpHeaders& headers) {
  std::vector<std::pair<std::string, std::string>> list;
  for (const auto& header : headers) list.emplace_back(header.GetName(), header.GetValue());
  return list;
}

TEST(NPT_HttpHeadersTest, KeepsOrderAndDuplicatesAndFindsNamesIgnoringCase) {
  NPT_HttpHeaders headers;
  headers.AddHeader("Content-Type", "text/xml");
  headers.AddHeader("X-Seen", "1");
  headers.AddHeader("x-seen", "2");
  EXPECT_EQ(Listed(headers), (std::vector<std::pair<std::string, std::string>>{
                                 {"Content-Type", "text/xml"}, {"X-Seen", "1"}, {"x-seen", "2"}}));
  ASSERT_NE(headers.GetHeader("CONTENT-type"), nullptr);
  // Of two matching headers the first added wins, so the value is "1" and not "2".
  EXPECT_EQ(*headers.GetHeaderValue("X-SEEN"), "1");
  // The whole name has to match; being a prefix of Content-Type is not enough.
  EXPECT_EQ(headers.GetHeader("Content"), nullptr);
  EXPECT_EQ(headers.GetHeaderValue("Missing"), nullptr);
}

TEST(NPT_HttpHeadersTest, SetReplacesTheFirstInPlaceAndDropsTheOthers) {
  NPT_HttpHeaders headers;
  headers.AddHeader("A", "1");
  headers.AddHeader("Range", "bytes=0-");
  headers.AddHeader("B", "2");
  headers.AddHeader("range", "bytes=5-");
  // The first match keeps its place and its spelling "Range" and takes only the new value; the
  // later "range" goes away.
  headers.SetHeader("RANGE", "bytes=9-");
  EXPECT_EQ(Listed(headers), (std::vector<std::pair<std::string, std::string>>{
                                 {"A", "1"}, {"Range", "bytes=9-"}, {"B", "2"}}));
  // Without a match, setting behaves like adding and appends at the end.
  headers.SetHeader("C", "3");
  EXPECT_EQ(Listed(headers).back(), (std::pair<std::string, std::string>{"C", "3"}));
}

TEST(NPT_HttpHeadersTest, RemoveDropsEveryHeaderOfTheName) {
  NPT_HttpHeaders headers;
  headers.AddHeader("Accept-Ranges", "bytes");
  headers.AddHeader("Date", "x");
  headers.AddHeader("accept-ranges", "none");
  EXPECT_EQ(headers.RemoveHeader("ACCEPT-RANGES"), NPT_SUCCESS);
  EXPECT_EQ(Listed(headers), (std::vector<std::pair<std::string, std::string>>{{"Date", "x"}}));
  // The first removal took both spellings, so nothing is left to remove and the call reports a
  // failure.
  EXPECT_NE(headers.RemoveHeader("Accept-Ranges"), NPT_SUCCESS);
}

}  // namespace

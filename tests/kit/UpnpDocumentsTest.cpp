#include "kit/UpnpDocuments.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/xml/XmlWriter.h"
#include "kit/PLT_Action.h"
#include "kit/UpnpServiceTable.h"

namespace {

const UpnpAction kBrowseDescription{"Browse",
                         {{"ObjectID", UpnpArgument::Direction::In, "A_ARG_TYPE_ObjectID"},
                          {"Result", UpnpArgument::Direction::Out, "A_ARG_TYPE_Result"},
                          {"NumberReturned", UpnpArgument::Direction::Out, "A_ARG_TYPE_Count"},
                          {"UpdateID", UpnpArgument::Direction::Out, "A_ARG_TYPE_UpdateID"}}};
constexpr const char* kContentDirectoryType = "urn:schemas-upnp-org:service:ContentDirectory:1";
constexpr char kControls[] = "control \x01\x1f\x7f and NUL \0 inside";

// An action's answer is the document the generic writer makes from the same
// values, byte for byte, whatever the result holds: markup, every character
// that needs a reference, UTF-8 good and bad, non-characters and controls,
// at the start, the end and between plain runs, and random bytes.
std::vector<std::string> EscapingCases() {
  std::vector<std::string> results = {
      "",
      "plain text only",
      "<DIDL-Lite xmlns=\"urn:x\"><item id=\"1\"><dc:title>Tom & Jerry's \"best\"</dc:title></item></DIDL-Lite>",
      "&<>\"'",
      "\t\n\r tab, line feed, carriage return",
      "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAC",
      "\xC3",                    // a sequence cut by the end
      "\xC3x",                   // cut by an ASCII byte
      "\x80\xBF lone continuation bytes",
      "\xEF\xBF\xBE and \xEF\xBF\xBF",  // non-characters
      "\xED\xA0\x80 surrogate, \xC0\xAF overlong, \xF5\x80\x80\x80 too high",
      std::string(kControls, sizeof(kControls) - 1),
  };
  std::mt19937 random(2027);
  for (int i = 0; i < 300; ++i) {
    std::string bytes(random() % 200, '\0');
    for (char& c : bytes) c = static_cast<char>(random() % 4 == 0 ? 0x80 + random() % 0x80 : random() % 0x80);
    results.push_back(bytes);
  }
  return results;
}

TEST(UpnpDocumentsTest, AnActionsAnswerIsEscapedAsEveryOtherDocument) {
  for (const std::string& result : EscapingCases()) {
    SCOPED_TRACE(testing::PrintToString(result));
    PLT_Action action(kBrowseDescription, nullptr, {{"ObjectID", "0"}});
    ASSERT_EQ(action.SetArgumentValue("Result", result), NPT_SUCCESS);
    ASSERT_EQ(action.SetArgumentValue("UpdateID", "7"), NPT_SUCCESS);
    // NumberReturned left unset: written empty.
    EXPECT_EQ(WriteSoapActionResponse(kContentDirectoryType, "Browse", action),
              WriteSoapActionResponse(kContentDirectoryType, "Browse",
                                      UpnpNamedValues{{"Result", result}, {"NumberReturned", ""}, {"UpdateID", "7"}}));
  }
}

// A result escaped as it was made is carried as it is: the answer that
// takes it over is the generic writer's document of the plain text, byte for
// byte, small or megabytes long, whichever argument it is; the action reads
// back the plain text.
TEST(UpnpDocumentsTest, AnEscapedResultBecomesTheAnswerUnchanged) {
  std::vector<std::string> results = EscapingCases();
  std::string large;
  for (int i = 0; large.size() < 1'200'000; ++i) large += results[i % results.size()];
  results.push_back(large);
  for (const std::string& result : results) {
    SCOPED_TRACE(testing::PrintToString(result.substr(0, 200)));
    const std::string escaped = EscapeXml(result);
    const std::string expected = WriteSoapActionResponse(
        kContentDirectoryType, "Browse", UpnpNamedValues{{"Result", result}, {"NumberReturned", "3"}, {"UpdateID", "7"}});

    PLT_Action kept(kBrowseDescription, nullptr, {{"ObjectID", "0"}});
    ASSERT_EQ(kept.SetEscapedArgumentValue("Result", std::string(escaped)), NPT_SUCCESS);
    ASSERT_EQ(kept.SetArgumentValue("NumberReturned", "3"), NPT_SUCCESS);
    ASSERT_EQ(kept.SetArgumentValue("UpdateID", "7"), NPT_SUCCESS);
    EXPECT_EQ(WriteSoapActionResponse(kContentDirectoryType, "Browse", kept), expected);
    // Read back as plain text: what escaping keeps of it.
    EXPECT_EQ(EscapeXml(kept.GetOutArguments().front().second), escaped);
    EXPECT_EQ(TakeSoapActionResponse(kContentDirectoryType, "Browse", kept), expected);

    // The escaped value last among the arguments, the others before it.
    PLT_Action last(kBrowseDescription, nullptr, {{"ObjectID", "0"}});
    ASSERT_EQ(last.SetArgumentValue("Result", result), NPT_SUCCESS);
    ASSERT_EQ(last.SetArgumentValue("NumberReturned", "3"), NPT_SUCCESS);
    ASSERT_EQ(last.SetEscapedArgumentValue("UpdateID", std::string(escaped)), NPT_SUCCESS);
    EXPECT_EQ(TakeSoapActionResponse(kContentDirectoryType, "Browse", last),
              WriteSoapActionResponse(kContentDirectoryType, "Browse",
                                      UpnpNamedValues{{"Result", result}, {"NumberReturned", "3"}, {"UpdateID", result}}));
  }
}

// With room for the markup around it, the taken value's buffer is the
// answer's: nothing of its size is allocated again.
TEST(UpnpDocumentsTest, AnEscapedResultIsAnsweredInItsOwnBuffer) {
  std::string escaped = EscapeXml(std::string(2'000'000, 'x') + "<&>");
  escaped.reserve(escaped.size() + 4096);
  const char* const buffer = escaped.data();
  PLT_Action action(kBrowseDescription, nullptr, {{"ObjectID", "0"}});
  ASSERT_EQ(action.SetEscapedArgumentValue("Result", std::move(escaped)), NPT_SUCCESS);
  const std::string answer = TakeSoapActionResponse(kContentDirectoryType, "Browse", action);
  EXPECT_EQ(answer.data(), buffer);
  EXPECT_NE(answer.find("<Result>xxx"), std::string::npos);
  EXPECT_NE(answer.find("x&lt;&amp;&gt;</Result>"), std::string::npos);
}

// Escaped text appended in pieces of `step` bytes: references and UTF-8
// sequences are cut across the blocks.
TextBlocks InSteps(const std::string& escaped, std::size_t step) {
  TextBlocks blocks;
  for (std::size_t at = 0; at < escaped.size(); at += step) blocks.append(std::string_view(escaped).substr(at, step));
  return blocks;
}

std::string JoinedAnswer(const TextBlocks& blocks) {
  std::string joined;
  for (const std::string& piece : blocks.pieces()) joined += piece;
  return joined;
}

// A result held in blocks is answered as the same document, wherever it
// stands among the arguments, and reads back as its plain text.
TEST(UpnpDocumentsTest, AnEscapedResultInBlocksBecomesTheAnswerUnchanged) {
  std::vector<std::string> results = EscapingCases();
  std::string large;
  for (int i = 0; large.size() < 300'000; ++i) large += results[i % results.size()];
  results.push_back(large);
  for (const std::string& result : results) {
    SCOPED_TRACE(testing::PrintToString(result.substr(0, 200)));
    const std::string escaped = EscapeXml(result);
    for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{1000}, escaped.size() + 1}) {
      SCOPED_TRACE(step);
      PLT_Action first(kBrowseDescription, nullptr, {{"ObjectID", "0"}});
      ASSERT_EQ(first.SetEscapedArgumentValue("Result", InSteps(escaped, step)), NPT_SUCCESS);
      ASSERT_EQ(first.SetArgumentValue("NumberReturned", "3"), NPT_SUCCESS);
      ASSERT_EQ(first.SetArgumentValue("UpdateID", "7"), NPT_SUCCESS);
      // Read back as plain text: what escaping keeps of it.
      EXPECT_EQ(EscapeXml(first.GetOutArguments().front().second), escaped);
      const std::string expected = WriteSoapActionResponse(
          kContentDirectoryType, "Browse",
          UpnpNamedValues{{"Result", result}, {"NumberReturned", "3"}, {"UpdateID", "7"}});
      EXPECT_EQ(WriteSoapActionResponse(kContentDirectoryType, "Browse", first), expected);
      EXPECT_EQ(JoinedAnswer(TakeSoapActionAnswer(kContentDirectoryType, "Browse", first)), expected);

      PLT_Action last(kBrowseDescription, nullptr, {{"ObjectID", "0"}});
      ASSERT_EQ(last.SetArgumentValue("Result", result), NPT_SUCCESS);
      ASSERT_EQ(last.SetEscapedArgumentValue("UpdateID", InSteps(escaped, step)), NPT_SUCCESS);
      EXPECT_EQ(JoinedAnswer(TakeSoapActionAnswer(kContentDirectoryType, "Browse", last)),
                WriteSoapActionResponse(kContentDirectoryType, "Browse",
                                        UpnpNamedValues{{"Result", result}, {"NumberReturned", ""}, {"UpdateID", result}}));
    }
  }
}

// The answer is made around the result's blocks as they are: none of them
// is copied or gathered into one buffer. An action without an escaped value
// is answered as the generic writer's document.
TEST(UpnpDocumentsTest, AnEscapedResultInBlocksIsAnsweredInItsOwnBlocks) {
  TextBlocks blocks = InSteps(EscapeXml(std::string(500'000, 'x') + "<&>"), 4096);
  std::vector<const char*> buffers;
  for (const std::string& piece : blocks.pieces()) buffers.push_back(piece.data());
  PLT_Action action(kBrowseDescription, nullptr, {{"ObjectID", "0"}});
  ASSERT_EQ(action.SetEscapedArgumentValue("Result", std::move(blocks)), NPT_SUCCESS);
  const TextBlocks answer = TakeSoapActionAnswer(kContentDirectoryType, "Browse", action);
  ASSERT_GE(answer.pieces().size(), buffers.size() + 1);
  for (std::size_t i = 0; i < buffers.size(); ++i) EXPECT_EQ(answer.pieces()[i + 1].data(), buffers[i]);
  EXPECT_TRUE(answer.pieces().front().ends_with("<Result>"));
  EXPECT_TRUE(JoinedAnswer(answer).ends_with("x&lt;&amp;&gt;</Result><NumberReturned></NumberReturned><UpdateID></UpdateID>"
                                       "</u:BrowseResponse></s:Body></s:Envelope>"));

  PLT_Action plain(kBrowseDescription, nullptr, {{"ObjectID", "0"}});
  ASSERT_EQ(plain.SetArgumentValue("Result", "<a/>"), NPT_SUCCESS);
  EXPECT_EQ(JoinedAnswer(TakeSoapActionAnswer(kContentDirectoryType, "Browse", plain)),
            WriteSoapActionResponse(kContentDirectoryType, "Browse", plain));
}

TEST(UpnpDocumentsTest, AnEscapedValueReadsBackAsItsPlainText) {
  const std::string plain = "<item id=\"1&amp;\">Tom & Jerry's\t\n\r caf\xC3\xA9 &#x26; &unknown;</item>&";
  PLT_Action action(kBrowseDescription, nullptr, {{"ObjectID", "0"}});
  ASSERT_EQ(action.SetEscapedArgumentValue("Result", EscapeXml(plain)), NPT_SUCCESS);
  EXPECT_EQ(action.GetOutArguments().front(), std::make_pair(std::string("Result"), plain));
}

}  // namespace

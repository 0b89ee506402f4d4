/*
 * Pins the numeric code and the English sentence of the reasons a playback decision can give, and
 * how the message templates behind them fill in their arguments. The factory test renders each
 * reason through Render, which passes a locale to the translate method of the reason's text; the
 * template tests call translate themselves. One locale built at start-up serves the tests and is
 * only read. Sentences are compared whole, so a change of wording, spacing or punctuation in a
 * message has to be made here as well.
 */
#include "client_profiles/DecisionReason.h"

#include <functional>
#include <locale>
#include <string>

#include <boost/locale/generator.hpp>
#include <gtest/gtest.h>

namespace {

// A locale with Boost.Locale's facets but no message catalogue, and the plain
// C++ locale: both render the English messages. Made while the program
// starts: building it resets the C library's time-zone state, which the
// logger's writer reads when it stamps a line.
const std::locale kGeneratedLocale = boost::locale::generator()("en_US.UTF-8");

// Hands out a copy of the one locale built at start-up. Copies of a std::locale share their
// facets, so a call inside a loop builds nothing anew.
std::locale GeneratedLocale() { return kGeneratedLocale; }

// A reason with no text gives a marker instead of a call through an empty pointer, so a comparison
// fails with a readable string.
std::string Render(const DecisionReason& reason, const std::locale& locale) {
  return reason.text ? reason.text->translate(locale) : std::string("<no text>");
}

// Each row is rendered twice, with and without Boost.Locale's facets, and must give the same
// English sentence both times.
TEST(DecisionReasonTest, FactoriesGiveTheirCodesAndEnglishMessages) {
  // The reasons are made while the table is initialised, so every factory listed has run before
  // the first row is checked.
  struct Case {
    DecisionReason reason;
    // Not unique to a reason: 2003, 3000 and 4007 each stand in several rows, so the code alone
    // can't tell which factory ran.
    int32_t code;
    // The full sentence, with what the template adds around the argument: the first row passes a
    // text ending in "720" and expects "720." with the full stop.
    std::string text;
  };
  // Arguments within a row differ from one another, so swapped placeholders show: "http", "mkv",
  // "hevc", "dca" and "pgs" must each land in their own place in the subtitle row.
  const Case cases[] = {
      {ReasonAppCannotPlay(3001, "video.height limitation applies: 1080 > 720"), 3001,
       "This app cannot play this item. The reason is: video.height limitation applies: 1080 > 720."},
      {ReasonCodecUnavailable(), 2003, "File is unplayable. Codec is unavailable for analysis."},
      {ReasonFileContainsDrm(), 2003, "File contains DRM"},
      {ReasonFileUnplayable(
           std::make_shared<DeferredTranslation>("File is unplayable. DoVi (Profile 5) color space is not supported.")),
       2003, "File is unplayable. DoVi (Profile 5) color space is not supported."},
      {ReasonFileMissing(), 2012, "File is missing"},
      {ReasonDirectPlayDisabled(), 3000, "App cannot direct play this item. Direct play is disabled."},
      {ReasonContainerUnavailable(), 3000, "App cannot direct play this item. Container is unavailable for analysis."},
      {ReasonMultiPartNeedsConversion(), 3000,
       "App cannot direct play this item. Multi-part media requires a conversion when all parts are selected."},
      {ReasonProtocolNeedsConversion("hls"), 3000,
       "App cannot direct play this item. Media must be converted in order to use the hls protocol."},
      {ReasonNoMusicProfile("http", "ogg", "vorbis"), 3000,
       "App cannot direct play this item. No direct play music profile exists for protocol http, with container "
       "ogg using codec vorbis."},
      {ReasonNoPhotoProfile("heif"), 3000,
       "App cannot direct play this item. No direct play photo profile exists for heif."},
      {ReasonSubtitleNeedsConversion(), 3000,
       "App cannot direct play this item. Item requires conversion of selected subtitle stream."},
      {ReasonNoVideoProfileWithSubtitle("http", "mkv", "hevc", "dca", "pgs"), 3000,
       "App cannot direct play this item. No direct play video profile exists for protocol http, with container "
       "mkv, using video codec hevc, audio codec dca, and subtitle codec pgs."},
      {ReasonSubtitleNotFirstEmbedded(), 3000,
       "App cannot direct play this item. Selected embedded subtitle stream is not the first embedded subtitle "
       "stream."},
      {ReasonSubtitleMustBeExtracted(), 3000,
       "App cannot direct play this item. Selected embedded subtitle stream must be extracted to sidecar."},
      {ReasonSidecarSubtitleNotPlayable(), 3000,
       "App cannot direct play this item. Selected sidecar subtitle stream cannot be direct played."},
      {ReasonSidecarSubtitleMustBeSegmented(), 3000,
       "App cannot direct play this item. Selected sidecar subtitle stream must be segmented."},
      {ReasonSidecarSubtitleMustBeEmbedded(), 3000,
       "App cannot direct play this item. Selected sidecar subtitle stream must be embedded."},
      {ReasonAudioNotFirst(), 3000,
       "App cannot direct play this item. Selected audio stream is not the first audio stream and app cannot "
       "select audio streams in direct play."},
      {ReasonEmbeddedSubtitlesMustBeRemoved(), 3000,
       "App cannot direct play this item. Embedded subtitles must be removed for direct play."},
      {ReasonBurnRequested(), 3000,
       "App cannot direct play this item. App requested burned subtitles and conversion of video is required to "
       "burn subtitles."},
      {ReasonNoVideoProfile("http", "avi", "mpeg4"), 3000,
       "App cannot direct play this item. No direct play video profile exists for protocol http, with container "
       "avi, and video codec mpeg4."},
      {ReasonNoVideoAudioProfile("http", "mp4", "h264", "opus"), 3000,
       "App cannot direct play this item. No direct play video profile exists for protocol http, with container "
       "mp4, video codec h264, and audio codec opus."},
      {ReasonNotEnoughCpu(), 4002, "Not enough CPU for conversion of this item."},
      {ReasonNoConversionProfile("dash"), 4005,
       "Cannot convert this item. No conversion profile found for protocol dash."},
      {ReasonNoImplementation(1, "encoder", "h264"), 4007,
       "Cannot convert this item. Implementation for video encoder 'h264' not found."},
      {ReasonNoImplementation(2, "decoder", "truehd"), 4007,
       "Cannot convert this item. Implementation for audio decoder 'truehd' not found."},
      {ReasonNoImplementation(3, "encoder", "ass"), 4007,
       "Cannot convert this item. Implementation for subtitle encoder 'ass' not found."},
      // An unknown stream type leaves {1} empty: two spaces.
      {ReasonNoImplementation(4, "encoder", "x"), 4007,
       "Cannot convert this item. Implementation for  encoder 'x' not found."},
  };
  for (const Case& c : cases) {
    // The checks below have the same line number for every row; the trace adds the expected
    // sentence to a failure, which tells the rows apart.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.reason.code, c.code);
    // A fatal check: it leaves the whole test, so rows after a reason without text are not looked
    // at.
    ASSERT_TRUE(c.reason.text);
    EXPECT_EQ(Render(c.reason, GeneratedLocale()), c.text);
    EXPECT_EQ(Render(c.reason, std::locale::classic()), c.text);
  }
}

// A default-made reason is the "nothing wrong" value. Zero can stand for it because no factory in
// the table above gives that code.
TEST(DecisionReasonTest, NoReasonHasCodeZeroAndNoText) {
  const DecisionReason none;
  EXPECT_EQ(none.code, 0);
  EXPECT_FALSE(none.text);
}

TEST(DeferredTranslationTest, ArgumentsAreDataNotFormat) {
  // Placeholders and braces inside an argument are written as they are.
  const auto text = MakeTranslation3("{3}-{1}-{2}", "{1}", "a{b}c", "%s");
  // {3} takes "%s", {1} takes "{1}" and {2} takes "a{b}c". The inserted "{1}" must not be scanned
  // again, or it would be replaced in its turn.
  EXPECT_EQ(text->translate(GeneratedLocale()), "%s-{1}-a{b}c");
  EXPECT_EQ(MakeTranslation1("[{1}]", "")->translate(GeneratedLocale()), "[]");
}

TEST(DeferredTranslationTest, KeepsItsOwnCopyOfAMessageThatIsNotALiteral) {
  // A short message and one past the in-place size of a string.
  for (const std::size_t length : {std::size_t{5}, std::size_t{200}}) {
    std::string message(length, 'x');
    // The placeholder brings the two lengths to 9 and 204 characters.
    message += " {1}";
    const std::string expectedMessage = message;
    const DeferredTranslation1<std::string> made(message, "y");
    // Overwrites the characters without changing the length, so the string keeps its buffer. A
    // template that had only kept a pointer to it would now read dashes.
    message.assign(message.size(), '-');
    EXPECT_EQ(made.message, expectedMessage);
    EXPECT_EQ(made.translate(GeneratedLocale()), std::string(length, 'x') + " y");
  }
}

TEST(DeferredTranslationTest, NestedTranslationsAndEmptyHandles) {
  using Nested = DeferredTranslation2<DeferredTranslationHandle, DeferredTranslationHandle>;
  // An empty handle is a permitted argument: it renders as "(null)" and the rest of the sentence
  // stays.
  const Nested nested("{1} and {2}", std::make_shared<DeferredTranslation>("inner"), nullptr);
  EXPECT_EQ(nested.translate(GeneratedLocale()), "inner and (null)");

  // A nested message with arguments of its own renders them too.
  using Outer = DeferredTranslation1<DeferredTranslationHandle>;
  // The inner message is rendered first, "inner {1}" to "inner value", and that result fills the
  // outer placeholder.
  const Outer outer("outer: {1}", MakeTranslation1("inner {1}", "value"));
  EXPECT_EQ(outer.translate(std::locale::classic()), "outer: inner value");
}

}  // namespace

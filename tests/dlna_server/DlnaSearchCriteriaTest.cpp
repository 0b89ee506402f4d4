/*
 * Checks the search criteria directly: small builders make criteria trees in code, and the tests
 * hand media objects to match() and compare the answers. One table of cases covers class
 * comparison, the reference property, negation and their combination, including a null object. Two
 * further tests look at what an answer alone can't show: the error lines written for an unknown
 * property, read through a log capture, and the number of times each side of an "and" is asked,
 * read from a counting criterion.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dlna_server/DlnaSearchCriteria.h"
#include "support/LogCapture.h"

namespace {

// An object built without a reference id holds the empty text there, which the exists criterion
// treats as no reference at all.
PLT_MediaObjectReference CriteriaTestObject(const std::string& objectClass, const std::string& referenceId = "") {
  auto object = std::make_shared<PLT_MediaItem>();
  object->m_ObjectClass.type = objectClass;
  object->m_ReferenceID = referenceId;
  return object;
}

DlnaSearchCriteriaPtr CriteriaDerivedFrom(const std::string& className) {
  return std::make_shared<DlnaClassDerivedFromCriteria>(className);
}
DlnaSearchCriteriaPtr CriteriaClassEquals(const std::string& className) {
  return std::make_shared<DlnaClassEqualsCriteria>(className);
}
DlnaSearchCriteriaPtr CriteriaExists(const std::string& property) {
  return std::make_shared<DlnaPropertyExistsCriteria>(property);
}
// The operand is taken by value and moved on, so a temporary tree such as
// CriteriaNot(CriteriaExists(...)) passes straight into its new owner.
DlnaSearchCriteriaPtr CriteriaNot(DlnaSearchCriteriaPtr operand) {
  return std::make_shared<DlnaUnaryNegationCriteria>(std::move(operand));
}
DlnaSearchCriteriaPtr CriteriaAnd(DlnaSearchCriteriaPtr left, DlnaSearchCriteriaPtr right) {
  return std::make_shared<DlnaBinaryAndCriteria>(std::move(left), std::move(right));
}

// Counts how often it is asked; answers a fixed value.
class CountingCriteria final : public DlnaSearchCriteria {
 public:
  explicit CountingCriteria(bool answer) : answer_(answer) {}
  bool match(const PLT_MediaObjectReference&) const override {
    ++calls;
    return answer_;
  }
  // Mutable because match() is const; the test reads it through its own shared pointer after the
  // "and" has run.
  mutable int calls = 0;

 private:
  bool answer_;
};

struct CriteriaMatchCase {
  const char* name;
  DlnaSearchCriteriaPtr criteria;
  PLT_MediaObjectReference object;
  bool expected;
};

TEST(DlnaSearchCriteriaTest, MatchesClassesAndReferences) {
  const PLT_MediaObjectReference movie = CriteriaTestObject("object.item.videoItem.movie");
  const PLT_MediaObjectReference movieWithReference = CriteriaTestObject("object.item.videoItem.movie", "42");
  const PLT_MediaObjectReference loudTrack = CriteriaTestObject("OBJECT.ITEM.AUDIOITEM.MUSICTRACK");
  const PLT_MediaObjectReference album = CriteriaTestObject("object.container.album.musicAlbum");
  // Continues the album's class name without a dot, which tells a plain prefix test from one that
  // respects class boundaries.
  const PLT_MediaObjectReference longerAlbum = CriteriaTestObject("object.container.album.musicAlbumSet");
  const PLT_MediaObjectReference classless = CriteriaTestObject("");
  // A null reference: match() has to answer for it without dereferencing it.
  const PLT_MediaObjectReference absent;

  // For the movie the left side holds and its reference is empty, so exists is false, its negation
  // true and the whole true. Reference "42" turns the negation false, and the track already fails
  // on the left.
  const auto videoWithoutReference =
      CriteriaAnd(CriteriaDerivedFrom("object.item.videoItem"), CriteriaNot(CriteriaExists("@refID")));
  const std::vector<CriteriaMatchCase> cases = {
      {"video without reference takes a movie", videoWithoutReference, movie, true},
      {"video without reference refuses a movie with reference", videoWithoutReference, movieWithReference, false},
      {"video without reference refuses a track", videoWithoutReference, loudTrack, false},
      {"derived-from ignores case", CriteriaDerivedFrom("object.item.audioItem"), loudTrack, true},
      {"derived-from refuses another class", CriteriaDerivedFrom("object.item.audioItem"), album, false},
      {"derived-from is a plain prefix test", CriteriaDerivedFrom("object.container.album.musicAlbum"), longerAlbum,
       true},
      {"derived-from of the whole class", CriteriaDerivedFrom("object.container.album.musicAlbum"), album, true},
      {"derived-from refuses a shorter class", CriteriaDerivedFrom("object.item.videoItem.movie.extra"), movie, false},
      {"equals takes the same class", CriteriaClassEquals("object.container.album.musicAlbum"), album, true},
      {"equals ignores case", CriteriaClassEquals("OBJECT.CONTAINER.ALBUM.MUSICALBUM"), album, true},
      {"equals refuses a longer class", CriteriaClassEquals("object.container.album.musicAlbum"), longerAlbum, false},
      {"an absent class is the empty text", CriteriaClassEquals(""), classless, true},
      {"an absent object has the empty class", CriteriaDerivedFrom("object"), absent, false},
      {"an absent object has no reference", CriteriaExists("@refID"), absent, false},
      {"exists knows @refId in any case", CriteriaExists("@REFID"), movieWithReference, true},
      {"exists refuses an empty reference", CriteriaExists("@refId"), movie, false},
      {"not of exists", CriteriaNot(CriteriaExists("@refid")), movie, true},
  };
  for (const CriteriaMatchCase& c : cases) {
    // A failed row is reported by its name and the remaining rows still run.
    EXPECT_EQ(c.criteria->match(c.object), c.expected) << c.name;
  }
}

TEST(DlnaSearchCriteriaTest, UnknownPropertyNeverMatchesAndLogsEachTime) {
  const LogCapture log;
  const auto criteria = CriteriaExists("dc:title");
  // The object does have a reference, so the false answers below come from the property name and
  // not from an empty value.
  const PLT_MediaObjectReference object = CriteriaTestObject("object.item.videoItem", "42");
  EXPECT_FALSE(criteria->match(object));
  EXPECT_FALSE(criteria->match(object));
  EXPECT_EQ(log.errorCount("DlnaPropertyExistsCriteria::match - unrecognized property dc:title"), 2u);
}

TEST(DlnaSearchCriteriaTest, AndAsksRightOnlyWhenLeftMatches) {
  const PLT_MediaObjectReference object = CriteriaTestObject("object.item.videoItem");
  for (const bool leftAnswer : {false, true}) {
    auto left = std::make_shared<CountingCriteria>(leftAnswer);
    // The right side answers true, so the result equals the left answer in both rounds: false
    // without asking the right, true after asking it once.
    auto right = std::make_shared<CountingCriteria>(true);
    const DlnaBinaryAndCriteria criteria(left, right);
    EXPECT_EQ(criteria.match(object), leftAnswer);
    EXPECT_EQ(left->calls, 1);
    EXPECT_EQ(right->calls, leftAnswer ? 1 : 0) << "left " << leftAnswer;
  }
}

}  // namespace

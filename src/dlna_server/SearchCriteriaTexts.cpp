/*
 * Recognises a search by looking its whole text up in a constant table and builds the matching
 * tree from the row found. MakeSearchCriteria walks the table, IsAcceptedCriteriaText applies the
 * row's case rule, and MakeCriteriaTree turns the row's shape and class name into nodes. Nothing
 * is taken from the client's text but the answer to which row it equals.
 */
#include "dlna_server/SearchCriteriaTexts.h"

#include <memory>
#include <string>

#include "foundation/text/StringUtils.h"

namespace {

// The form of tree a row stands for. A new shape also needs a case in MakeCriteriaTree, or its
// rows would yield an empty tree, which callers take as a refusal.
enum class CriteriaShape {
  // and(derived-from class, not(exists "@refID"))
  DerivedFromWithoutReference,
  // derived-from class
  DerivedFrom,
  // equals class
  ClassEquals,
};

struct AcceptedCriteria {
  std::string_view text;
  bool caseMatters;
  CriteriaShape shape;
  // Goes into the tree as spelled here. A client that sends the last text with "photo" in lower
  // case matches, yet its tree still names "object.item.imageItem.Photo".
  std::string_view className;
};

// In the order of comparison.
constexpr AcceptedCriteria kAcceptedCriteria[] = {
    {R"(upnp:class derivedfrom "object.item.videoItem" and @refID exists false)", false,
     CriteriaShape::DerivedFromWithoutReference, "object.item.videoItem"},
    {R"(upnp:class derivedfrom "object.item.audioItem" and @refID exists false)", false,
     CriteriaShape::DerivedFromWithoutReference, "object.item.audioItem"},
    {R"(upnp:class derivedfrom "object.item.imageItem" and @refID exists false)", true,
     CriteriaShape::DerivedFromWithoutReference, "object.item.imageItem"},
    {R"((upnp:class derivedfrom "object.item.audioItem"))", false, CriteriaShape::DerivedFrom, "object.item.audioItem"},
    {R"((upnp:class = "object.container.genre.musicGenre"))", false, CriteriaShape::ClassEquals,
     "object.container.genre.musicGenre"},
    {R"((upnp:class = "object.container.person.musicArtist"))", false, CriteriaShape::ClassEquals,
     "object.container.person.musicArtist"},
    {R"((upnp:class = "object.container.album.musicAlbum"))", false, CriteriaShape::ClassEquals,
     "object.container.album.musicAlbum"},
    {R"((upnp:class = "object.container.playlistContainer"))", false, CriteriaShape::ClassEquals,
     "object.container.playlistContainer"},
    {R"((upnp:class = "object.item.imageItem.Photo"))", false, CriteriaShape::ClassEquals,
     "object.item.imageItem.Photo"},
};

// Spacing and parentheses count under either rule: the audioItem text with one extra space, or the
// derived-from text without its outer parentheses, equals no row.
bool IsAcceptedCriteriaText(const AcceptedCriteria& accepted, std::string_view criteria) {
  return accepted.caseMatters ? criteria == accepted.text : EqualsIgnoringAsciiCase(criteria, accepted.text);
}

DlnaSearchCriteriaPtr MakeCriteriaTree(const AcceptedCriteria& accepted) {
  const std::string className(accepted.className);
  switch (accepted.shape) {
    case CriteriaShape::DerivedFromWithoutReference:
      return std::make_shared<DlnaBinaryAndCriteria>(
          std::make_shared<DlnaClassDerivedFromCriteria>(className),
          std::make_shared<DlnaUnaryNegationCriteria>(std::make_shared<DlnaPropertyExistsCriteria>("@refID")));
    case CriteriaShape::DerivedFrom:
      return std::make_shared<DlnaClassDerivedFromCriteria>(className);
    case CriteriaShape::ClassEquals:
      return std::make_shared<DlnaClassEqualsCriteria>(className);
  }
  // Reached only by a shape value outside the enumeration, since each case above returns.
  return nullptr;
}

}  // namespace

DlnaSearchCriteriaPtr MakeSearchCriteria(std::string_view criteria) {
  for (const AcceptedCriteria& accepted : kAcceptedCriteria) {
    if (IsAcceptedCriteriaText(accepted, criteria)) return MakeCriteriaTree(accepted);
  }
  return nullptr;
}

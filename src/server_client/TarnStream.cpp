/*
 * Keeps parsed copies of a stream's kind, selection and video size beside its text attributes, so
 * that frequent reads skip the look-up and parsing. Two hooks refresh the copies, one from the
 * stored attributes and one from the pairs just given. Both hooks, like assignment, hand the
 * earlier kind and selection to noteSelectionChange, which raises a count shared by all streams
 * when a held stream differs; parts use that count to tell whether their kept selection still
 * stands.
 */
#include "server_client/TarnStream.h"

#include "foundation/media/NumberParsing.h"
#include "foundation/threads/NoDestructor.h"
#include "foundation/xml/Xml.h"
#include "server_client/AttributeTypeTable.h"

namespace {

const AttributeTypeMap& StreamAttributeTypes() {
  constexpr AttributeType kInteger = AttributeType::Integer;
  constexpr AttributeType kBoolean = AttributeType::Boolean;
  static NoDestructor<AttributeTypeMap> table(MakeAttributeTypeTable(
      {
          {"index", kInteger},
          {"streamType", kInteger},
          {"urlIndex", kInteger},
          {"channels", kInteger},
          {"bitrate", kInteger},
          {"createdAt", kInteger},
          {"updatedAt", kInteger},
          {"default", kBoolean},
          {"forced", kBoolean},
          {"selected", kBoolean},
      },
      MediaAttributeMaps::kStreamMap));
  return *table;
}

}  // namespace

TarnStream::TarnStream() = default;

// Read here and not in a base constructor, where virtual calls would not yet reach this class's
// hooks.
TarnStream::TarnStream(const XmlNode& element) { readAttributes(element); }

TarnStream::~TarnStream() = default;

// heldByPart_ is left out and starts false, so changes to the copy go uncounted until a part takes
// it.
TarnStream::TarnStream(const TarnStream& other)
    : TarnObject(other),
      streamType_(other.streamType_),
      selected_(other.selected_),
      width_(other.width_),
      height_(other.height_) {}

TarnStream& TarnStream::operator=(const TarnStream& other) {
  if (this == &other) return *this;
  TarnObject::operator=(other);
  // Saved before the members are overwritten, for the comparison below. heldByPart_ is not
  // assigned, because it depends on who holds this object and not on its contents.
  const ParsedInteger streamType = streamType_;
  const ParsedInteger selected = selected_;
  streamType_ = other.streamType_;
  selected_ = other.selected_;
  width_ = other.width_;
  height_ = other.height_;
  noteSelectionChange(streamType, selected);
  return *this;
}

AttributeType TarnStream::attributeType(std::string_view name) const {
  return LookupAttributeType(StreamAttributeTypes(), name);
}

std::string TarnStream::ElementName() const { return "Stream"; }

void TarnStream::attributesChanged() {
  const ParsedInteger streamType = streamType_;
  const ParsedInteger selected = selected_;
  // The kind must be parsed before parsedVideo() is asked, here and in keepSize.
  streamType_ = Parse(getView("streamType"));
  selected_ = Parse(getView("selected"));
  // The size is looked up for video streams only.
  const bool video = parsedVideo();
  keepSize(video ? getView("width") : std::string_view(), video ? getView("height") : std::string_view());
  noteSelectionChange(streamType, selected);
}

void TarnStream::attributesSetTo(std::span<const Properties::value_type> pairs) {
  // Streams made up here give their few attributes at once: one walk picks
  // out the values instead of a look-up for each. Absent values stay empty,
  // as getView() gives them.
  std::string_view streamType;
  std::string_view selected;
  std::string_view width;
  std::string_view height;
  // Comparing lengths first spares most text comparisons. If a name comes twice, the later value
  // wins.
  for (const auto& [name, value] : pairs) {
    switch (name.size()) {
      case 5:
        if (name == "width") width = value;
        break;
      case 6:
        if (name == "height") height = value;
        break;
      case 8:
        if (name == "selected") selected = value;
        break;
      case 10:
        if (name == "streamType") streamType = value;
        break;
      default:
        break;
    }
  }
  const ParsedInteger streamTypeBefore = streamType_;
  const ParsedInteger selectedBefore = selected_;
  streamType_ = Parse(streamType);
  selected_ = Parse(selected);
  keepSize(width, height);
  // On a held stream, "selected" going from "0" to "1" adds one to the count, and so does going
  // from "0" to absent, since the states differ; a new width alone adds nothing.
  noteSelectionChange(streamTypeBefore, selectedBefore);
}

void TarnStream::keepSize(std::string_view width, std::string_view height) {
  if (parsedVideo()) {
    width_ = Parse(width);
    height_ = Parse(height);
  } else {
    // Not marked absent, because cached() would then report no value. With "streamType" 2 and
    // "width" 640, getResolution still finds the 640 through get().
    width_.state = ParsedInteger::State::kNotRead;
    height_.state = ParsedInteger::State::kNotRead;
  }
}

/*
 * Represents a child tag whose element name is its kind, and tells which of its attributes are
 * boolean by looking them up in one table that all tags share.
 */
#include "server_client/TarnTag.h"

#include "foundation/threads/NoDestructor.h"
#include "server_client/AttributeTypeTable.h"

namespace {

const AttributeTypeMap& TagAttributeTypes() {
  constexpr AttributeType kBoolean = AttributeType::Boolean;
  // Built by the first call and then reused; initialisation of a function-local static is
  // thread-safe, so tags on several threads may ask for it at once.
  static NoDestructor<AttributeTypeMap> table(MakeAttributeTypeTable(
      {
          {"locked", kBoolean},
          {"audiobook", kBoolean},
          {"compilation", kBoolean},
          {"demo", kBoolean},
          {"interview", kBoolean},
          {"live", kBoolean},
          {"remix", kBoolean},
          {"soundtrack", kBoolean},
          {"spokenword", kBoolean},
          {"dj-mix", kBoolean},
          {"mixtape-street", kBoolean},
      },
      std::nullopt));
  return *table;
}

}  // namespace

// The kind is kept once, as the element name.
TarnTag::TarnTag(std::string kind) : TarnNamedObject(std::move(kind)) {}

TarnTag::~TarnTag() = default;

AttributeType TarnTag::attributeType(std::string_view name) const {
  return LookupAttributeType(TagAttributeTypes(), name);
}

std::string TarnTag::ElementName() const { return kind(); }

/*
 * Tests one object against a tree of criteria: the leaves read its class or reference id, while
 * negation and conjunction pass the same object down and combine the answers. No state is kept
 * between calls.
 */
#include "dlna_server/DlnaSearchCriteria.h"

#include <string_view>

#include "foundation/logging/Log.h"
#include "foundation/text/StringUtils.h"

namespace {

// An absent object has no class: it is compared as the empty text.
std::string_view CriteriaObjectClass(const PLT_MediaObjectReference& object) {
  return object ? std::string_view(object->m_ObjectClass.type) : std::string_view();
}

}  // namespace

bool DlnaClassDerivedFromCriteria::match(const PLT_MediaObjectReference& object) const {
  const std::string_view objectClass = CriteriaObjectClass(object);
  // The size test fails a class shorter than className_ at once; an empty className_ matches every
  // object, an absent one included.
  return objectClass.size() >= className_.size() &&
         EqualsIgnoringAsciiCase(objectClass.substr(0, className_.size()), className_);
}

bool DlnaClassEqualsCriteria::match(const PLT_MediaObjectReference& object) const {
  return EqualsIgnoringAsciiCase(CriteriaObjectClass(object), className_);
}

bool DlnaPropertyExistsCriteria::match(const PLT_MediaObjectReference& object) const {
  // An unknown property answers false, so a negation around it answers true.
  if (!EqualsIgnoringAsciiCase(property_, "@refId")) {
    Log::Printf(LogLevel::Error, "DlnaPropertyExistsCriteria::match - unrecognized property %s", property_.c_str());
    return false;
  }
  return object && !object->m_ReferenceID.empty();
}

bool DlnaUnaryNegationCriteria::match(const PLT_MediaObjectReference& object) const { return !operand_->match(object); }

bool DlnaBinaryAndCriteria::match(const PLT_MediaObjectReference& object) const {
  return left_->match(object) && right_->match(object);
}

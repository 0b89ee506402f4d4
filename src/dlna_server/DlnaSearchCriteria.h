// The tests behind a ContentDirectory Search: small trees of criteria that
// say whether one DIDL object (as the converter made it) belongs to the
// answer. They read only the object's upnp:class and its reference id.
// SearchCriteriaTexts.h makes the trees from the criteria texts the server
// accepts.
//
// Threading: a tree is never changed after it is built; it may be shared
// read-only by any number of threads.
#pragma once

#include <memory>
#include <string>

#include "kit/PLT_MediaObject.h"

class DlnaSearchCriteria {
 public:
  virtual ~DlnaSearchCriteria() = default;

  // True when `object` satisfies the criteria. Never fails: an empty
  // reference counts as an object without class and reference id.
  virtual bool match(const PLT_MediaObjectReference& object) const = 0;

 protected:
  DlnaSearchCriteria() = default;
};

using DlnaSearchCriteriaPtr = std::shared_ptr<const DlnaSearchCriteria>;

// The object's upnp:class begins with `className`, ignoring ASCII case:
// "object.item.videoItem" also takes "object.item.videoItem.movie".
class DlnaClassDerivedFromCriteria final : public DlnaSearchCriteria {
 public:
  explicit DlnaClassDerivedFromCriteria(std::string className) : className_(std::move(className)) {}
  bool match(const PLT_MediaObjectReference& object) const override;

 private:
  const std::string className_;
};

// The object's upnp:class is `className` as a whole, ignoring ASCII case.
class DlnaClassEqualsCriteria final : public DlnaSearchCriteria {
 public:
  explicit DlnaClassEqualsCriteria(std::string className) : className_(std::move(className)) {}
  bool match(const PLT_MediaObjectReference& object) const override;

 private:
  const std::string className_;
};

// The object has the property. Only "@refID" (any case) is known: it exists
// when the reference id is not empty. Any other property never matches and
// logs an ERROR line on every object tested.
class DlnaPropertyExistsCriteria final : public DlnaSearchCriteria {
 public:
  explicit DlnaPropertyExistsCriteria(std::string property) : property_(std::move(property)) {}
  bool match(const PLT_MediaObjectReference& object) const override;

 private:
  const std::string property_;
};

// The operand does not match. REQUIRES: `operand` is not empty.
class DlnaUnaryNegationCriteria final : public DlnaSearchCriteria {
 public:
  explicit DlnaUnaryNegationCriteria(DlnaSearchCriteriaPtr operand) : operand_(std::move(operand)) {}
  bool match(const PLT_MediaObjectReference& object) const override;

 private:
  const DlnaSearchCriteriaPtr operand_;
};

// Both operands match; `right` is not asked when `left` fails.
// REQUIRES: neither operand is empty.
class DlnaBinaryAndCriteria final : public DlnaSearchCriteria {
 public:
  DlnaBinaryAndCriteria(DlnaSearchCriteriaPtr left, DlnaSearchCriteriaPtr right)
      : left_(std::move(left)), right_(std::move(right)) {}
  bool match(const PLT_MediaObjectReference& object) const override;

 private:
  const DlnaSearchCriteriaPtr left_;
  const DlnaSearchCriteriaPtr right_;
};

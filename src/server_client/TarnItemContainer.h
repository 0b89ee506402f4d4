// A named group of nested items of an item (its "Extras"), written as one
// element named after the group with a "size" attribute.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server_client/TarnNamedObject.h"

class TarnItem;

class TarnItemContainer : public TarnNamedObject {
 public:
  // An empty group called `groupName`.
  explicit TarnItemContainer(std::string groupName);
  ~TarnItemContainer() override;

  // The group element: "size" (the number of items, unless the attribute map
  // holds it), the attributes, the attribute map, then each item.
  void Serialize(ElementWriter& writer) const override;

  const std::vector<std::shared_ptr<TarnItem>>& items() const { return items_; }
  std::vector<std::shared_ptr<TarnItem>>& items() { return items_; }

 private:
  std::vector<std::shared_ptr<TarnItem>> items_;
};

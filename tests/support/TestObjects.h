// Test helper: main-server objects made from small XML snippets through the
// object classes, as a downloaded document would make them.
#pragma once

#include <memory>
#include <string>

#include "foundation/xml/Xml.h"
#include "server_client/ItemType.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnPart.h"

class TarnClient;

// An item of `itemType` from the element `xml`, listed in `containerKey`.
inline std::shared_ptr<TarnItem> MakeTestItem(ItemType itemType, const std::string& xml,
                                              const std::string& containerKey = "/library/sections/1/all",
                                              std::shared_ptr<TarnClient> client = nullptr) {
  const XmlDocument document(xml);
  return std::make_shared<TarnItem>(std::move(client), itemType, containerKey, document.getRootElement().get());
}

// A container carrying the attributes of the root element of `xml`.
inline std::shared_ptr<TarnContainer> MakeTestContainer(const std::string& xml,
                                                        std::shared_ptr<TarnClient> client = nullptr) {
  const XmlDocument document(xml);
  auto container = std::make_shared<TarnContainer>(std::move(client), "/library/sections/1/all");
  container->readAttributes(*document.getRootElement());
  return container;
}

// A part with its streams from a "Part" element.
inline std::shared_ptr<TarnPart> MakeTestPart(const std::string& xml) {
  const XmlDocument document(xml);
  return std::make_shared<TarnPart>(*document.getRootElement());
}

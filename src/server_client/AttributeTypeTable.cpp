/*
 * Builds a table of attribute kinds in two passes, a class's own names before the catalogue's, and
 * looks names up in it.
 */
#include "server_client/AttributeTypeTable.h"

#include <string>

AttributeTypeMap MakeAttributeTypeTable(std::initializer_list<AttributeTypeName> own,
                                        std::optional<int32_t> catalogueMap) {
  AttributeTypeMap table;
  // Must run before the catalogue pass; if `own` repeats a name, its first entry stays.
  for (const AttributeTypeName& entry : own) table.emplace(std::string(entry.name), entry.type);
  if (catalogueMap) {
    // emplace keeps an entry that is already there: the class's own kind wins.
    for (const auto& [name, type] : MediaAttributeCatalogue().map(*catalogueMap)) table.emplace(name, type);
  }
  return table;
}

AttributeType LookupAttributeType(const AttributeTypeMap& table, std::string_view name) {
  // A miss adds no entry to the table.
  const auto found = table.find(name);
  return found == table.end() ? AttributeType::Text : found->second;
}

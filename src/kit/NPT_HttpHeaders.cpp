/*
 * Searches and edits one vector of headers from front to back; lookups, replacement and removal
 * all compare through NPT_HttpNameEquals, so any casing finds a header while its stored spelling
 * stays.
 */
#include "kit/NPT_HttpHeaders.h"

#include <algorithm>

#include "foundation/text/StringUtils.h"

bool NPT_HttpNameEquals(std::string_view a, std::string_view b) { return EqualsIgnoringAsciiCase(a, b); }

const NPT_HttpHeader* NPT_HttpHeaders::GetHeader(std::string_view name) const {
  for (const auto& header : headers_) {
    // Points into the vector: a later add, set or remove can leave it dangling.
    if (NPT_HttpNameEquals(header.GetName(), name)) return &header;
  }
  return nullptr;
}

NPT_HttpHeader* NPT_HttpHeaders::GetHeader(std::string_view name) {
  for (auto& header : headers_) {
    if (NPT_HttpNameEquals(header.GetName(), name)) return &header;
  }
  return nullptr;
}

const std::string* NPT_HttpHeaders::GetHeaderValue(std::string_view name) const {
  const NPT_HttpHeader* header = GetHeader(name);
  return header ? &header->GetValue() : nullptr;
}

NPT_Result NPT_HttpHeaders::AddHeader(std::string_view name, std::string_view value) {
  headers_.emplace_back(std::string(name), std::string(value));
  return NPT_SUCCESS;
}

NPT_Result NPT_HttpHeaders::SetHeader(std::string_view name, std::string_view value) {
  auto first = std::find_if(headers_.begin(), headers_.end(),
                            [&](const NPT_HttpHeader& h) { return NPT_HttpNameEquals(h.GetName(), name); });
  // Returning here also keeps first + 1 below from stepping past the end.
  if (first == headers_.end()) return AddHeader(name, value);
  // Only the value changes: setting "content-type" over "Content-Type" keeps the old spelling and
  // position.
  first->SetValue(std::string(value));
  // Starts after the updated header so it survives: A, B, a becomes A, B when setting "a".
  headers_.erase(std::remove_if(first + 1, headers_.end(),
                                [&](const NPT_HttpHeader& h) { return NPT_HttpNameEquals(h.GetName(), name); }),
                 headers_.end());
  return NPT_SUCCESS;
}

NPT_Result NPT_HttpHeaders::RemoveHeader(std::string_view name) {
  const size_t before = headers_.size();
  headers_.erase(std::remove_if(headers_.begin(), headers_.end(),
                                [&](const NPT_HttpHeader& h) { return NPT_HttpNameEquals(h.GetName(), name); }),
                 headers_.end());
  // An unchanged size means nothing matched.
  return headers_.size() == before ? NPT_ERROR_NO_SUCH_ITEM : NPT_SUCCESS;
}

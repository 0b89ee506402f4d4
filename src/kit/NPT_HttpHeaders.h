// The header list of an HTTP message: ordered as set or received, names may
// repeat, lookups ignore the case of names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kit/NptTypes.h"

class NPT_HttpHeader {
 public:
  NPT_HttpHeader(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
  const std::string& GetName() const { return name_; }
  const std::string& GetValue() const { return value_; }
  void SetValue(std::string value) { value_ = std::move(value); }

 private:
  std::string name_;
  std::string value_;
};

class NPT_HttpHeaders {
 public:
  using List = std::vector<NPT_HttpHeader>;

  // The first header of that name (case ignored), or null.
  const NPT_HttpHeader* GetHeader(std::string_view name) const;
  NPT_HttpHeader* GetHeader(std::string_view name);
  // The value of GetHeader(name), or null.
  const std::string* GetHeaderValue(std::string_view name) const;

  // Appends a header, also when one of that name exists.
  NPT_Result AddHeader(std::string_view name, std::string_view value);
  // Gives the first header of that name the value and removes the others of
  // that name; appends one when there is none.
  NPT_Result SetHeader(std::string_view name, std::string_view value);
  // Removes every header of that name; NPT_ERROR_NO_SUCH_ITEM when none.
  NPT_Result RemoveHeader(std::string_view name);

  const List& GetHeaders() const { return headers_; }
  List::const_iterator begin() const { return headers_.begin(); }
  List::const_iterator end() const { return headers_.end(); }
  size_t size() const { return headers_.size(); }
  bool empty() const { return headers_.empty(); }
  void Clear() { headers_.clear(); }

 private:
  List headers_;
};

// ASCII case-insensitive equality of header names and tokens.
bool NPT_HttpNameEquals(std::string_view a, std::string_view b);

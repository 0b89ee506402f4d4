// What routing a request takes from its target: percent-decoding of a path
// or query part, and a query split into its raw fields.
//
// Threading: pure functions and plain values.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class NPT_Uri {
 public:
  // "%XX" (hex digits of either case) becomes its byte; "+" stays "+" (it is
  // a space only in forms); a "%" not followed by two hex digits stays as it
  // is.
  static std::string PercentDecode(std::string_view text);
};

// A query ("a=1&b=2&a=3") split at "&" into name and value fields, kept raw
// (not decoded), in order, repeats included. A field without "=" has an
// empty value; empty fields ("a=1&&b=2") are left out.
class NPT_UrlQuery {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  NPT_UrlQuery() = default;
  explicit NPT_UrlQuery(std::string_view query);

  const std::vector<Field>& GetFields() const { return fields_; }
  // The value of the first field of exactly that name, or null.
  const std::string* GetField(std::string_view name) const;

 private:
  std::vector<Field> fields_;
};

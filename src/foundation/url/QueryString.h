// Writing and reading query strings.
//
// Both writers put parameters whose names begin with "X-Tarn" (the suite's
// own headers passed as parameters, such as the access token) after all the
// others, each group in byte order of the names, and leave out parameters
// whose value is empty.
//
// Threading: no shared state; each object belongs to one thread at a time.
#pragma once

#include <map>
#include <string>
#include <string_view>

// Parameters to be appended to an existing URL.
class QueryParameters {
 public:
  // `url` is the text the query will be appended to; whether it already holds
  // a '?' decides the first separator.
  explicit QueryParameters(std::string_view url);

  // Sets the parameter, replacing an earlier value of the same name.
  void set(const std::string& name, std::string value) { values_[name] = std::move(value); }
  std::string& operator[](const std::string& name) { return values_[name]; }

  // The text to append: each pair as UrlEncode(name) "=" UrlEncode(value),
  // preceded by "&", or by "?" for the first pair when the URL had no query.
  // "" when no pair has a value.
  std::string toString() const;

 private:
  std::map<std::string, std::string> values_;
  bool hasQuery_ = false;
};

// A query text from `values`: pairs joined by "&", names and values
// percent-encoded when `encode`, with "?" in front when `leadingQuestionMark`
// (and at least one pair is written).
std::string BuildQueryString(const std::map<std::string, std::string>& values, bool encode,
                             bool leadingQuestionMark);

// The decoded name=value pairs of a URL's query, or of a bare query text.
// A repeated name collects its values into one ","-joined list (new items are
// lower-cased and items already present, ignoring case, are not repeated).
class QueryStringParser {
 public:
  explicit QueryStringParser(const std::string& text);

  // False when the query was empty or a piece was not exactly name=value;
  // the well-formed pieces are kept either way. Pieces with a bad escape are
  // skipped without changing this flag.
  bool valid() const { return valid_; }
  const std::map<std::string, std::string>& values() const { return values_; }
  // The value of `name`, or `defaultValue` when absent.
  std::string get(const std::string& name, const std::string& defaultValue = "") const;

 private:
  std::map<std::string, std::string> values_;
  bool valid_ = false;
};

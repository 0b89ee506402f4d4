/*
 * Collects response bytes until the blank line that ends the head, then parses the whole head in
 * one pass. Feed appends each piece and searches for that line; parseHead runs once, when it is
 * found, and fills the protocol, status, reason and headers. Both refuse a head through fail,
 * which leaves state_ at kError. Once state_ has left kNeedMore, Feed takes no more bytes, so a
 * parser serves a single response.
 */
#include "kit/HttpResponseHeadParser.h"

#include <vector>

#include "foundation/text/StringUtils.h"

namespace {

bool IsTokenChar(char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}


}  // namespace

HttpResponseHeadParser::State HttpResponseHeadParser::fail(std::string reason) {
  error_ = std::move(reason);
  state_ = State::kError;
  return state_;
}

HttpResponseHeadParser::State HttpResponseHeadParser::Feed(std::string_view input, size_t& consumed) {
  consumed = 0;
  if (state_ != State::kNeedMore) return state_;
  // Look for the blank line from just before the new bytes, so that a line
  // end cut between two pieces is still found.
  const size_t searchFrom = head_.size() >= 3 ? head_.size() - 3 : 0;
  const size_t previous = head_.size();
  head_.append(input.data(), input.size());
  size_t end = std::string::npos;
  for (size_t i = searchFrom; i < head_.size(); ++i) {
    if (head_[i] != '\n') continue;
    // A line of its own: "\n\n" or "\n\r\n" (the very first line cannot be blank).
    if (i >= 1 && head_[i - 1] == '\n') {
      end = i + 1;
      break;
    }
    if (i >= 2 && head_[i - 1] == '\r' && head_[i - 2] == '\n') {
      end = i + 1;
      break;
    }
  }
  if (end == std::string::npos) {
    // A head of exactly limit_ bytes may still wait here, but the next byte fails it.
    if (head_.size() > limit_) return fail("response head too large");
    consumed = input.size();
    return state_;
  }
  // The blank line counts against the limit; body bytes in the same piece do not.
  if (end > limit_) return fail("response head too large");
  // With "HTTP/1.1 200 OK\r\n\r" held (18 bytes) and "\nabc" fed, end is 19 and consumed is 1, so
  // the body starts at "abc".
  consumed = end - previous;
  // Without the body bytes head_ ends with a newline, so the find in parseHead always succeeds.
  head_.resize(end);
  return parseHead();
}

HttpResponseHeadParser::State HttpResponseHeadParser::parseHead() {
  std::vector<std::string_view> lines;
  // The views in lines point into head_, which must stay unchanged until the fields are copied
  // out.
  std::string_view rest(head_);
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
  }
  // The last line is the blank one.
  if (lines.size() < 2) return fail("empty response head");

  // Status line: HTTP/<d>.<d> SP <3 digits> [SP reason]
  const std::string_view status = lines.front();
  if (status.size() < 12 || status.substr(0, 5) != "HTTP/" || !IsAsciiDigit(status[5]) || status[6] != '.' ||
      !IsAsciiDigit(status[7]) || status[8] != ' ' || !IsAsciiDigit(status[9]) || !IsAsciiDigit(status[10]) ||
      !IsAsciiDigit(status[11]) || (status.size() > 12 && status[12] != ' ')) {
    return fail("malformed status line");
  }
  protocol_ = std::string(status.substr(0, 8));
  statusCode_ = (status[9] - '0') * 100 + (status[10] - '0') * 10 + (status[11] - '0');
  if (statusCode_ < 100) return fail("malformed status code");
  reasonPhrase_ = status.size() > 13 ? std::string(status.substr(13)) : std::string();

  std::string name;
  std::string value;
  bool haveHeader = false;
  // A header is held back until the next one starts or the lines end, since a folded line may
  // still extend it: "Via: a" followed by "  b" is added once, with the value "a b".
  const auto flush = [&] {
    if (haveHeader) headers_.AddHeader(name, value);
  };
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    // The line is never empty here, because Feed cut the head at its first blank line.
    if (line.front() == ' ' || line.front() == '\t') {
      // An obsolete folded continuation: joins the previous value.
      if (!haveHeader) return fail("continuation line without a header");
      const std::string_view more = TrimSpacesAndTabs(line);
      if (!more.empty()) value += (value.empty() ? "" : " ") + std::string(more);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return fail("malformed header line");
    for (size_t c = 0; c < colon; ++c) {
      if (!IsTokenChar(line[c])) return fail("malformed header name");
    }
    flush();
    name = std::string(line.substr(0, colon));
    value = std::string(TrimSpacesAndTabs(line.substr(colon + 1)));
    haveHeader = true;
  }
  flush();
  head_.clear();
  head_.shrink_to_fit();
  state_ = State::kDone;
  return state_;
}

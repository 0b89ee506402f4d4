/*
 * Holds the arguments and error of one action call. In-arguments are fixed at construction;
 * out-arguments are checked against the action's description and stored in a map under the table's
 * spelling of the name. A stored value is either plain text or XML-escaped blocks, with a flag
 * telling which. Readers walk the description rather than the map, so the answer keeps table order
 * and includes arguments nobody set.
 */
#include "kit/PLT_Action.h"

#include <array>
#include <utility>

#include "foundation/text/StringUtils.h"

namespace {

// The character data an escaped value stands for: the references
// AppendXmlEscaped writes, read back.
std::string PlainXmlText(std::string_view escaped) {
  static constexpr std::array<std::pair<std::string_view, char>, 8> kReferences = {{{"&amp;", '&'},
                                                                                   {"&lt;", '<'},
                                                                                   {"&gt;", '>'},
                                                                                   {"&quot;", '"'},
                                                                                   {"&apos;", '\''},
                                                                                   {"&#9;", '\t'},
                                                                                   {"&#10;", '\n'},
                                                                                   {"&#13;", '\r'}}};
  std::string plain;
  plain.reserve(escaped.size());
  std::size_t i = 0;
  while (i < escaped.size()) {
    // Copies the text up to the next "&", then replaces the reference found there. Each part of
    // the input is read once, so "&amp;lt;" becomes "&lt;" and not "<".
    const std::size_t amp = escaped.find('&', i);
    plain.append(escaped.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
    if (amp == std::string_view::npos) break;
    i = amp + 1;
    // An "&" that begins none of the listed references is kept as it is, and the text after it is
    // copied in the next round.
    char c = '&';
    for (const auto& [reference, character] : kReferences) {
      if (escaped.substr(amp, reference.size()) == reference) {
        c = character;
        i = amp + reference.size();
        break;
      }
    }
    plain += c;
  }
  return plain;
}

}  // namespace

// The description is kept by reference, so the table it belongs to must outlive the action.
PLT_Action::PLT_Action(const UpnpAction& description, PLT_ServiceReference service,
                       std::vector<std::pair<std::string, std::string>> inArguments)
    : description_(description), service_(std::move(service)), inArguments_(std::move(inArguments)) {}

// The first match in order wins; without a match `value` is left unchanged.
NPT_Result PLT_Action::GetArgumentValue(std::string_view name, std::string& value) const {
  for (const auto& [argument, argumentValue] : inArguments_) {
    if (EqualsIgnoringAsciiCase(argument, name)) {
      value = argumentValue;
      return NPT_SUCCESS;
    }
  }
  return NPT_ERROR_NO_SUCH_ITEM;
}

NPT_Result PLT_Action::SetArgumentValue(std::string_view name, std::string_view value) {
  const UpnpArgument* argument = description_.findArgument(name, UpnpArgument::Direction::Out);
  if (argument == nullptr) return NPT_ERROR_INVALID_PARAMETERS;
  // Keyed by the table's name, not the caller's, so "UpdateId" and "UpdateID" reach one entry. The
  // whole entry is replaced, which drops an escaped value set earlier.
  outArguments_[argument->name] = OutValue{std::string(value), TextBlocks(), false};
  return NPT_SUCCESS;
}

NPT_Result PLT_Action::SetArgumentValue(std::string_view name, std::string&& value) {
  const UpnpArgument* argument = description_.findArgument(name, UpnpArgument::Direction::Out);
  if (argument == nullptr) return NPT_ERROR_INVALID_PARAMETERS;
  // The move comes after the name check, so a refused name leaves the caller's string intact.
  outArguments_[argument->name] = OutValue{std::move(value), TextBlocks(), false};
  return NPT_SUCCESS;
}

NPT_Result PLT_Action::SetEscapedArgumentValue(std::string_view name, std::string&& escaped) {
  // The string is handed over before the name is checked, so callers must not count on its content
  // even after a failure.
  return SetEscapedArgumentValue(name, TextBlocks(std::move(escaped)));
}

NPT_Result PLT_Action::SetEscapedArgumentValue(std::string_view name, TextBlocks&& escaped) {
  const UpnpArgument* argument = description_.findArgument(name, UpnpArgument::Direction::Out);
  if (argument == nullptr) return NPT_ERROR_INVALID_PARAMETERS;
  outArguments_[argument->name] = OutValue{std::string(), std::move(escaped), true};
  return NPT_SUCCESS;
}

std::string PLT_Action::TakeEscapedArgumentValue(std::string_view name) {
  return TakeEscapedArgumentBlocks(name).takeString();
}

// Leaves the entry in place, still marked as escaped but with empty blocks. A second take gives
// nothing, and GetOutArguments then reports "", so anything that needs the value must read it
// before it is taken.
TextBlocks PLT_Action::TakeEscapedArgumentBlocks(std::string_view name) {
  const UpnpArgument* argument = description_.findArgument(name, UpnpArgument::Direction::Out);
  if (argument == nullptr) return {};
  const auto found = outArguments_.find(argument->name);
  if (found == outArguments_.end() || !found->second.escaped) return {};
  return std::exchange(found->second.escapedText, TextBlocks());
}

// Stops at the first variable the service cannot give and returns that code; out-arguments set
// before it keep their new values.
NPT_Result PLT_Action::SetArgumentsOutFromStateVariable() {
  for (const UpnpArgument& argument : description_.arguments) {
    if (argument.direction != UpnpArgument::Direction::Out) continue;
    std::string value;
    const NPT_Result result = service_->GetStateVariableValue(argument.relatedStateVariable, value);
    if (result != NPT_SUCCESS) return result;
    outArguments_[argument.name] = OutValue{std::move(value), TextBlocks(), false};
  }
  return NPT_SUCCESS;
}

std::vector<std::pair<std::string, std::string>> PLT_Action::GetOutArguments() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const UpnpArgument& argument : description_.arguments) {
    if (argument.direction != UpnpArgument::Direction::Out) continue;
    const auto found = outArguments_.find(argument.name);
    if (found == outArguments_.end()) {
      out.emplace_back(argument.name, std::string());
    } else {
      const OutValue& value = found->second;
      if (value.escaped) {
        std::string escaped;
        escaped.reserve(value.escapedText.size());
        // The pieces are joined before decoding because a reference such as "&amp;" could lie
        // across two of them and would not be recognised in halves.
        for (const std::string& piece : value.escapedText.pieces()) escaped += piece;
        out.emplace_back(argument.name, PlainXmlText(escaped));
      } else {
        out.emplace_back(argument.name, value.text);
      }
    }
  }
  return out;
}

// A later call replaces the earlier error. Out-arguments already set are not cleared, so whoever
// writes the answer looks at GetErrorCode(), where 0 means no error.
NPT_Result PLT_Action::SetError(int code, std::string_view description) {
  errorCode_ = code;
  errorDescription_ = description;
  return NPT_SUCCESS;
}

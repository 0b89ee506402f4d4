#include "kit/PLT_Action.h"

#include "foundation/text/StringUtils.h"

PLT_Action::PLT_Action(const UpnpAction& description, PLT_ServiceReference service,
                       std::vector<std::pair<std::string, std::string>> inArguments)
    : description_(description), service_(std::move(service)), inArguments_(std::move(inArguments)) {}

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
  outArguments_[argument->name] = value;
  return NPT_SUCCESS;
}

NPT_Result PLT_Action::SetArgumentsOutFromStateVariable() {
  for (const UpnpArgument& argument : description_.arguments) {
    if (argument.direction != UpnpArgument::Direction::Out) continue;
    std::string value;
    const NPT_Result result = service_->GetStateVariableValue(argument.relatedStateVariable, value);
    if (result != NPT_SUCCESS) return result;
    outArguments_[argument.name] = std::move(value);
  }
  return NPT_SUCCESS;
}

std::vector<std::pair<std::string, std::string>> PLT_Action::GetOutArguments() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const UpnpArgument& argument : description_.arguments) {
    if (argument.direction != UpnpArgument::Direction::Out) continue;
    const auto found = outArguments_.find(argument.name);
    out.emplace_back(argument.name, found == outArguments_.end() ? std::string() : found->second);
  }
  return out;
}

NPT_Result PLT_Action::SetError(int code, std::string_view description) {
  errorCode_ = code;
  errorDescription_ = description;
  return NPT_SUCCESS;
}

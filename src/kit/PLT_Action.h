// One call of a service action, as handlers see it: the in-arguments the
// control point sent, the out-arguments the handler sets, and the UPnP error
// it reports instead.
//
// Threading: one action belongs to the request that carries it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kit/NptTypes.h"
#include "kit/PLT_Service.h"
#include "kit/TextBlocks.h"
#include "kit/UpnpServiceTable.h"

class PLT_Action {
 public:
  // `description` belongs to the service's table. `inArguments` are the
  // values of the in-arguments by their table names.
  PLT_Action(const UpnpAction& description, PLT_ServiceReference service,
             std::vector<std::pair<std::string, std::string>> inArguments = {});

  const UpnpAction& GetActionDesc() const { return description_; }
  const std::string& GetName() const { return description_.name; }
  PLT_Service& GetService() const { return *service_; }

  // The value of an in-argument (name compared ignoring case);
  // NPT_ERROR_NO_SUCH_ITEM when the action has none of that name.
  NPT_Result GetArgumentValue(std::string_view name, std::string& value) const;
  // Sets an out-argument; the name is compared ignoring case ("UpdateId"
  // sets "UpdateID"). NPT_ERROR_INVALID_PARAMETERS when the action has no
  // out-argument of that name.
  NPT_Result SetArgumentValue(std::string_view name, std::string_view value);
  // The same, taking the value over (a Browse result is not copied).
  NPT_Result SetArgumentValue(std::string_view name, std::string&& value);
  NPT_Result SetArgumentValue(std::string_view name, const char* value) {
    return SetArgumentValue(name, std::string_view(value));
  }
  // Sets an out-argument from text already escaped for XML character data
  // (AppendXmlEscaped): the answer carries it as it is, so a long Browse
  // result is written escaped once instead of being held twice.
  NPT_Result SetEscapedArgumentValue(std::string_view name, std::string&& escaped);
  // The same from text held in blocks (a long Browse result as written).
  NPT_Result SetEscapedArgumentValue(std::string_view name, TextBlocks&& escaped);
  // Takes the text of an escaped out-argument over, leaving it empty; "" for
  // an unset or plain one. A value set as one string comes back in its own
  // buffer.
  std::string TakeEscapedArgumentValue(std::string_view name);
  // The same, as the blocks it is held in.
  TextBlocks TakeEscapedArgumentBlocks(std::string_view name);
  // Sets every out-argument from its related state variable of the service.
  NPT_Result SetArgumentsOutFromStateVariable();
  // The out-arguments in table order, escaped ones as plain text; unset
  // ones as "".
  std::vector<std::pair<std::string, std::string>> GetOutArguments() const;
  // Calls `visit(name, plain, escaped)` for each out-argument in table order,
  // without copying the values: `escaped` points to the text of an escaped
  // one (`plain` then empty) and is null for a plain or unset one (unset as
  // "").
  template <typename Visitor>
  void ForEachOutArgument(Visitor&& visit) const {
    for (const UpnpArgument& argument : description_.arguments) {
      if (argument.direction != UpnpArgument::Direction::Out) continue;
      const auto found = outArguments_.find(argument.name);
      if (found == outArguments_.end()) {
        visit(argument.name, std::string_view(), static_cast<const TextBlocks*>(nullptr));
      } else if (found->second.escaped) {
        visit(argument.name, std::string_view(), &found->second.escapedText);
      } else {
        visit(argument.name, std::string_view(found->second.text), static_cast<const TextBlocks*>(nullptr));
      }
    }
  }

  // Records the UPnP error that the answer reports.
  NPT_Result SetError(int code, std::string_view description);
  int GetErrorCode() const { return errorCode_; }  // 0: none set
  const std::string& GetErrorDescription() const { return errorDescription_; }

 private:
  const UpnpAction& description_;
  const PLT_ServiceReference service_;
  const std::vector<std::pair<std::string, std::string>> inArguments_;
  struct OutValue {
    std::string text;         // a plain value
    TextBlocks escapedText;   // a value XML-escaped already
    bool escaped = false;     // which of the two it is
  };
  std::map<std::string, OutValue> outArguments_;  // by table name
  int errorCode_ = 0;
  std::string errorDescription_;
};

using PLT_ActionReference = std::shared_ptr<PLT_Action>;

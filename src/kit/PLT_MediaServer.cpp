/*
 * Answers the ContentDirectory and ConnectionManager actions of a UPnP media server and hands file
 * requests to a delegate. The constructor registers both services with their starting state
 * variables, from which the simple getters later fill their answers. OnAction picks a handler by
 * service type and action name. Browse and Search share one argument check and then call the
 * delegate with the parsed values. A failure in either leaves a UPnP error on the action: the
 * specific one already set, or else 800.
 */
#include "kit/PLT_MediaServer.h"

#include <charconv>
#include <optional>

#include "foundation/files/TimeUtils.h"

namespace {

// A server built without a uuid gets a new one each time, so a caller that wants control points to
// recognise it after a restart must pass its own.
std::string UuidOrNew(std::string_view uuid) { return uuid.empty() ? RandomUuidString() : std::string(uuid); }

std::optional<uint32_t> ParseUi4(std::string_view text) {
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end is compared too: "12x"
  // yields 12 but is refused. It skips no spaces and takes no sign for an unsigned type, so " 5",
  // "+5" and "-1" fail, and "4294967296" is out of range.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Empty, or a comma list of properties each prefixed by "+" or "-".
bool IsValidSortCriteria(std::string_view criteria) {
  if (criteria.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = criteria.find(',', start);
    // For "+dc:title,-dc:date" the first comma is at 9, giving "+dc:title"; the next round starts
    // at 10 and takes the rest. After a trailing comma, start equals the size, which substr
    // allows, and the empty term is refused by the length test.
    const std::string_view term = criteria.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (term.size() < 2 || (term.front() != '+' && term.front() != '-')) return false;
    // A sign or blank inside a term is refused, so two terms run together without a comma, as in
    // "+dc:title-dc:date", do not pass as one property.
    for (const char c : term.substr(1)) {
      if (c == ' ' || c == '\t' || c == '+' || c == '-') return false;
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// The common arguments of Browse and Search, checked.
struct ListingArguments {
  std::string id;
  std::string filter;
  uint32_t startingIndex = 0;
  uint32_t requestedCount = 0;
  std::string sortCriteria;
};

// Reads the arguments; sets 402 or 709 on the action when they are invalid.
std::optional<ListingArguments> ReadListingArguments(PLT_Action& action, std::string_view idName) {
  ListingArguments arguments;
  std::string start;
  std::string count;
  // This asks only whether each argument can be read. An empty number is left for ParseUi4 to
  // refuse, and a malformed sort order for the 709 test below.
  if (action.GetArgumentValue(idName, arguments.id) != NPT_SUCCESS ||
      action.GetArgumentValue("Filter", arguments.filter) != NPT_SUCCESS ||
      action.GetArgumentValue("StartingIndex", start) != NPT_SUCCESS ||
      action.GetArgumentValue("RequestedCount", count) != NPT_SUCCESS ||
      action.GetArgumentValue("SortCriteria", arguments.sortCriteria) != NPT_SUCCESS) {
    action.SetError(402, "Invalid args");
    return std::nullopt;
  }
  const std::optional<uint32_t> startingIndex = ParseUi4(start);
  const std::optional<uint32_t> requestedCount = ParseUi4(count);
  if (!startingIndex || !requestedCount) {
    action.SetError(402, "Invalid args");
    return std::nullopt;
  }
  // Tested after the numbers, so a request that is wrong in both ways gets 402, not 709.
  if (!IsValidSortCriteria(arguments.sortCriteria)) {
    action.SetError(709, "Unsupported or invalid sort criteria error");
    return std::nullopt;
  }
  arguments.startingIndex = *startingIndex;
  arguments.requestedCount = *requestedCount;
  return arguments;
}

// A failure without an error of its own becomes 800 "Internal error".
NPT_Result WithInternalError(PLT_Action& action, NPT_Result result) {
  // An error the delegate chose, say 701, is kept because the code is then no longer 0. The result
  // itself is passed through unchanged, so callers can return this directly.
  if (result != NPT_SUCCESS && action.GetErrorCode() == 0) action.SetError(800, "Internal error");
  return result;
}

}  // namespace

PLT_MediaServer::PLT_MediaServer(std::string_view friendlyName, bool showIp, std::string_view uuid, uint16_t port,
                                 bool portRebind)
    : PLT_DeviceHost(kDescriptionPath, UuidOrNew(uuid), kDeviceType, friendlyName, showIp, port, portRebind) {
  // Each service gets its values before AddService, so it is complete when the host receives it.
  // Variables not set here keep the "" that PLT_Service starts them with.
  auto contentDirectory = std::make_shared<PLT_Service>(ContentDirectoryTable());
  contentDirectory->SetStateVariable("SearchCapabilities", kSearchCapabilities);
  contentDirectory->SetStateVariable("SortCapabilities", kSortCapabilities);
  contentDirectory->SetStateVariable("SystemUpdateID", "0");
  AddService(contentDirectory);
  auto connectionManager = std::make_shared<PLT_Service>(ConnectionManagerTable());
  connectionManager->SetStateVariable("CurrentConnectionIDs", "0");
  AddService(connectionManager);
}

NPT_Result PLT_MediaServer::OnAction(PLT_ActionReference& action, const PLT_HttpRequestContext& context) {
  const std::string& service = action->GetService().GetServiceType();
  const std::string& name = action->GetName();
  // The service type is tested before the name, so a Browse sent to ConnectionManager does not
  // reach OnBrowse. Names matched by neither branch, and other service types, fall through to the
  // base class.
  if (service == ContentDirectoryTable().serviceType) {
    if (name == "Browse") return OnBrowse(action, context);
    if (name == "Search") return OnSearch(action, context);
    if (name == "GetSystemUpdateID") return OnGetSystemUpdateID(action);
    if (name == "GetSearchCapabilities" || name == "GetSortCapabilities") {
      return action->SetArgumentsOutFromStateVariable();
    }
  } else if (service == ConnectionManagerTable().serviceType) {
    if (name == "GetProtocolInfo") return OnGetProtocolInfo(action, context);
    if (name == "GetCurrentConnectionIDs") return action->SetArgumentsOutFromStateVariable();
    if (name == "GetCurrentConnectionInfo") return OnGetCurrentConnectionInfo(action);
  }
  return PLT_DeviceHost::OnAction(action, context);
}

NPT_Result PLT_MediaServer::OnBrowse(PLT_ActionReference& action, const PLT_HttpRequestContext& context) {
  const std::optional<ListingArguments> arguments = ReadListingArguments(*action, "ObjectID");
  // The error is already on the action when nothing comes back, so a plain failure is enough.
  if (!arguments) return NPT_FAILURE;
  std::string flag;
  action->GetArgumentValue("BrowseFlag", flag);
  // The result of reading the flag is not tested, because a flag still empty matches neither name
  // and gets 402 here. The comparison is exact, including case.
  if (flag != "BrowseMetadata" && flag != "BrowseDirectChildren") {
    action->SetError(402, "Invalid args");
    return NPT_FAILURE;
  }
  // Tested after the arguments, so a malformed request gets its own error even without a delegate,
  // while a well-formed one gets 800.
  if (delegate_ == nullptr) return WithInternalError(*action, NPT_FAILURE);
  const ListingArguments& a = *arguments;
  // The text pointers lead into the local arguments and are valid only until the delegate returns;
  // a delegate that keeps any of them must copy the text.
  const NPT_Result result =
      flag == "BrowseMetadata"
          ? delegate_->OnBrowseMetadata(action, a.id.c_str(), a.filter.c_str(), a.startingIndex, a.requestedCount,
                                        a.sortCriteria.c_str(), context)
          : delegate_->OnBrowseDirectChildren(action, a.id.c_str(), a.filter.c_str(), a.startingIndex,
                                              a.requestedCount, a.sortCriteria.c_str(), context);
  return WithInternalError(*action, result);
}

NPT_Result PLT_MediaServer::OnSearch(PLT_ActionReference& action, const PLT_HttpRequestContext& context) {
  const std::optional<ListingArguments> arguments = ReadListingArguments(*action, "ContainerID");
  if (!arguments) return NPT_FAILURE;
  std::string criteria;
  action->GetArgumentValue("SearchCriteria", criteria);
  if (delegate_ == nullptr) return WithInternalError(*action, NPT_FAILURE);
  const ListingArguments& a = *arguments;
  // Only the exact text "*" counts as the wildcard; " *" goes to OnSearchContainer like any other
  // criteria. The criteria are passed on without a syntax check, so judging them is up to the
  // delegate.
  const NPT_Result result =
      criteria.empty() || criteria == "*"
          ? delegate_->OnBrowseDirectChildren(action, a.id.c_str(), a.filter.c_str(), a.startingIndex,
                                              a.requestedCount, a.sortCriteria.c_str(), context)
          : delegate_->OnSearchContainer(action, a.id.c_str(), criteria.c_str(), a.filter.c_str(), a.startingIndex,
                                         a.requestedCount, a.sortCriteria.c_str(), context);
  return WithInternalError(*action, result);
}

// The answer follows the SystemUpdateID state variable, so a device reports a new id by calling
// SetStateVariable on the service, without overriding this.
NPT_Result PLT_MediaServer::OnGetSystemUpdateID(PLT_ActionReference& action) {
  return action->SetArgumentsOutFromStateVariable();
}

NPT_Result PLT_MediaServer::OnGetProtocolInfo(PLT_ActionReference& action, const PLT_HttpRequestContext& /*context*/) {
  return action->SetArgumentsOutFromStateVariable();
}

NPT_Result PLT_MediaServer::OnGetCurrentConnectionInfo(PLT_ActionReference& action) {
  std::string id;
  action->GetArgumentValue("ConnectionID", id);
  // The id is compared as text, so "00" is refused as well. "0" is the one id the constructor
  // lists in CurrentConnectionIDs, and the two must stay in step.
  if (id != "0") {
    action->SetError(706, "Invalid connection reference");
    return NPT_FAILURE;
  }
  action->SetArgumentValue("RcsID", "-1");
  action->SetArgumentValue("AVTransportID", "-1");
  action->SetArgumentValue("ProtocolInfo", "");
  action->SetArgumentValue("PeerConnectionManager", "");
  action->SetArgumentValue("PeerConnectionID", "-1");
  action->SetArgumentValue("Direction", "Output");
  return action->SetArgumentValue("Status", "OK");
}

NPT_Result PLT_MediaServer::ProcessHttpGetRequest(NPT_HttpRequest& request, const NPT_HttpRequestContext& context,
                                                  NPT_HttpResponse& response) {
  // Without a delegate the base class answers. The delegate's result is returned as it is: there
  // is no action here to carry a UPnP error.
  if (delegate_ == nullptr) return PLT_DeviceHost::ProcessHttpGetRequest(request, context, response);
  return delegate_->ProcessFileRequest(request, context, response);
}

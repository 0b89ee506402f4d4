/*
 * Builds the action and variable tables of three UPnP services and finds entries in them by name.
 * Each accessor at the end runs its builder on the first call, keeps the result in a
 * function-local static and hands out the same const table from then on. The lookups are linear
 * scans that return pointers into the table's own vectors, with nullptr for an unknown name.
 * Callers can therefore keep a found pointer without owning it.
 */
#include "kit/UpnpServiceTable.h"

#include "foundation/text/StringUtils.h"
#include "foundation/threads/NoDestructor.h"

namespace {

using Direction = UpnpArgument::Direction;

// The second text has to match the name of a state variable listed in the same table; that text is
// the only link between an argument and its data type.
UpnpArgument In(std::string name, std::string variable) { return {std::move(name), Direction::In, std::move(variable)}; }
UpnpArgument Out(std::string name, std::string variable) {
  return {std::move(name), Direction::Out, std::move(variable)};
}

// Browse and Search are built as locals first because they share their out-arguments; the simpler
// actions are written in place.
UpnpServiceTable MakeContentDirectory() {
  // One list for both actions, so a Browse and a Search answer carry the same four values in the
  // same order.
  const std::vector<UpnpArgument> results = {Out("Result", "A_ARG_TYPE_Result"),
                                             Out("NumberReturned", "A_ARG_TYPE_Count"),
                                             Out("TotalMatches", "A_ARG_TYPE_Count"),
                                             Out("UpdateID", "A_ARG_TYPE_UpdateID")};
  // Only the in-arguments are given here. The shared results are appended afterwards, which keeps
  // the in-then-out order that `arguments` promises.
  UpnpAction browse{"Browse",
                    {In("ObjectID", "A_ARG_TYPE_ObjectID"), In("BrowseFlag", "A_ARG_TYPE_BrowseFlag"),
                     In("Filter", "A_ARG_TYPE_Filter"), In("StartingIndex", "A_ARG_TYPE_Index"),
                     In("RequestedCount", "A_ARG_TYPE_Count"), In("SortCriteria", "A_ARG_TYPE_SortCriteria")}};
  // Copies the list, since Search needs it too. Browse ends with ten arguments: six in, then four
  // out.
  browse.arguments.insert(browse.arguments.end(), results.begin(), results.end());
  // ContainerID has no variable of its own: it is typed by A_ARG_TYPE_ObjectID, as ObjectID of
  // Browse is.
  UpnpAction search{"Search",
                    {In("ContainerID", "A_ARG_TYPE_ObjectID"), In("SearchCriteria", "A_ARG_TYPE_SearchCriteria"),
                     In("Filter", "A_ARG_TYPE_Filter"), In("StartingIndex", "A_ARG_TYPE_Index"),
                     In("RequestedCount", "A_ARG_TYPE_Count"), In("SortCriteria", "A_ARG_TYPE_SortCriteria")}};
  search.arguments.insert(search.arguments.end(), results.begin(), results.end());

  // The braces fill the fields by position: type, id, actions, variables. A variable reads as
  // name, data type, sendEvents, allowed values, so reordering the struct members would change the
  // meaning of these rows. ContainerUpdateIDs belongs to no argument and is there for events only.
  return {"urn:schemas-upnp-org:service:ContentDirectory:1",
          "urn:upnp-org:serviceId:ContentDirectory",
          {
              {"GetSearchCapabilities", {Out("SearchCaps", "SearchCapabilities")}},
              {"GetSortCapabilities", {Out("SortCaps", "SortCapabilities")}},
              {"GetSystemUpdateID", {Out("Id", "SystemUpdateID")}},
              browse,
              search,
          },
          {
              {"A_ARG_TYPE_ObjectID", "string", false, {}},
              {"A_ARG_TYPE_Result", "string", false, {}},
              {"A_ARG_TYPE_SearchCriteria", "string", false, {}},
              {"A_ARG_TYPE_BrowseFlag", "string", false, {"BrowseMetadata", "BrowseDirectChildren"}},
              {"A_ARG_TYPE_Filter", "string", false, {}},
              {"A_ARG_TYPE_SortCriteria", "string", false, {}},
              {"A_ARG_TYPE_Index", "ui4", false, {}},
              {"A_ARG_TYPE_Count", "ui4", false, {}},
              {"A_ARG_TYPE_UpdateID", "ui4", false, {}},
              {"SearchCapabilities", "string", false, {}},
              {"SortCapabilities", "string", false, {}},
              {"SystemUpdateID", "ui4", true, {}},
              {"ContainerUpdateIDs", "string", true, {}},
          }};
}

// A_ARG_TYPE_ConnectionID types both the in-argument ConnectionID and the out-argument
// PeerConnectionID. The id variables are the signed i4, not ui4, so a negative id such as -1 can
// be expressed.
UpnpServiceTable MakeConnectionManager() {
  return {"urn:schemas-upnp-org:service:ConnectionManager:1",
          "urn:upnp-org:serviceId:ConnectionManager",
          {
              {"GetProtocolInfo", {Out("Source", "SourceProtocolInfo"), Out("Sink", "SinkProtocolInfo")}},
              {"GetCurrentConnectionIDs", {Out("ConnectionIDs", "CurrentConnectionIDs")}},
              {"GetCurrentConnectionInfo",
               {In("ConnectionID", "A_ARG_TYPE_ConnectionID"), Out("RcsID", "A_ARG_TYPE_RcsID"),
                Out("AVTransportID", "A_ARG_TYPE_AVTransportID"), Out("ProtocolInfo", "A_ARG_TYPE_ProtocolInfo"),
                Out("PeerConnectionManager", "A_ARG_TYPE_ConnectionManager"),
                Out("PeerConnectionID", "A_ARG_TYPE_ConnectionID"), Out("Direction", "A_ARG_TYPE_Direction"),
                Out("Status", "A_ARG_TYPE_ConnectionStatus")}},
          },
          {
              {"SourceProtocolInfo", "string", true, {}},
              {"SinkProtocolInfo", "string", true, {}},
              {"CurrentConnectionIDs", "string", true, {}},
              {"A_ARG_TYPE_ConnectionStatus",
               "string",
               false,
               {"OK", "ContentFormatMismatch", "InsufficientBandwidth", "UnreliableChannel", "Unknown"}},
              {"A_ARG_TYPE_ConnectionManager", "string", false, {}},
              {"A_ARG_TYPE_Direction", "string", false, {"Input", "Output"}},
              {"A_ARG_TYPE_ProtocolInfo", "string", false, {}},
              {"A_ARG_TYPE_ConnectionID", "i4", false, {}},
              {"A_ARG_TYPE_AVTransportID", "i4", false, {}},
              {"A_ARG_TYPE_RcsID", "i4", false, {}},
          }};
}

// Variable names count only within their own table: A_ARG_TYPE_Result is an int here but a string
// in ContentDirectory. The four evented counters at the end are tied to no argument.
UpnpServiceTable MakeMediaReceiverRegistrar() {
  return {"urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1",
          "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar",
          {
              {"IsAuthorized", {In("DeviceID", "A_ARG_TYPE_DeviceID"), Out("Result", "A_ARG_TYPE_Result")}},
              {"RegisterDevice",
               {In("RegistrationReqMsg", "A_ARG_TYPE_RegistrationReqMsg"),
                Out("RegistrationRespMsg", "A_ARG_TYPE_RegistrationRespMsg")}},
              {"IsValidated", {In("DeviceID", "A_ARG_TYPE_DeviceID"), Out("Result", "A_ARG_TYPE_Result")}},
          },
          {
              {"A_ARG_TYPE_DeviceID", "string", false, {}},
              {"A_ARG_TYPE_Result", "int", false, {}},
              {"A_ARG_TYPE_RegistrationReqMsg", "bin.base64", false, {}},
              {"A_ARG_TYPE_RegistrationRespMsg", "bin.base64", false, {}},
              {"AuthorizationGrantedUpdateID", "ui4", true, {}},
              {"AuthorizationDeniedUpdateID", "ui4", true, {}},
              {"ValidationSucceededUpdateID", "ui4", true, {}},
              {"ValidationRevokedUpdateID", "ui4", true, {}},
          }};
}

}  // namespace

// Direction is part of the key: for Browse, "browseflag" with In finds BrowseFlag, while the same
// name with Out gives nullptr. The pointer is valid as long as `arguments` is neither changed nor
// destroyed.
const UpnpArgument* UpnpAction::findArgument(std::string_view argumentName, UpnpArgument::Direction direction) const {
  for (const UpnpArgument& argument : arguments) {
    if (argument.direction == direction && EqualsIgnoringAsciiCase(argument.name, argumentName)) return &argument;
  }
  return nullptr;
}

// Unlike argument names, action names must match in case: "browse" does not find "Browse".
const UpnpAction* UpnpServiceTable::findAction(std::string_view actionName) const {
  for (const UpnpAction& action : actions) {
    if (action.name == actionName) return &action;
  }
  return nullptr;
}

// Also case-sensitive. Passing an argument's relatedStateVariable gives the variable that holds
// its data type and allowed values.
const UpnpStateVariable* UpnpServiceTable::findStateVariable(std::string_view variableName) const {
  for (const UpnpStateVariable& variable : stateVariables) {
    if (variable.name == variableName) return &variable;
  }
  return nullptr;
}

// C++ initializes a local static once even when several threads make the first call together, so
// callers need no lock.
const UpnpServiceTable& ContentDirectoryTable() {
  static NoDestructor<UpnpServiceTable> table(MakeContentDirectory());
  return *table;
}

// Built separately from the other tables, at its own first use.
const UpnpServiceTable& ConnectionManagerTable() {
  static NoDestructor<UpnpServiceTable> table(MakeConnectionManager());
  return *table;
}

// The reference names one shared table, so pointers found through separate calls can be compared.
const UpnpServiceTable& MediaReceiverRegistrarTable() {
  static NoDestructor<UpnpServiceTable> table(MakeMediaReceiverRegistrar());
  return *table;
}

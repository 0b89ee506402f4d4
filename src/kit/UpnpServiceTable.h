// The actions and state variables of a UPnP service, described once: the
// service description document (SCPD) is written from it, and control
// requests are checked and answered against it.
//
// Threading: immutable tables.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct UpnpArgument {
  enum class Direction { In, Out };
  std::string name;
  Direction direction = Direction::In;
  std::string relatedStateVariable;
};

struct UpnpAction {
  std::string name;
  std::vector<UpnpArgument> arguments;  // in SCPD order: in-arguments, then out-arguments

  // The argument of that name, compared ignoring ASCII case; nullptr when none.
  const UpnpArgument* findArgument(std::string_view argumentName, UpnpArgument::Direction direction) const;
};

struct UpnpStateVariable {
  std::string name;
  std::string dataType;  // "string", "ui4", "i4", "bin.base64", ...
  bool sendEvents = false;
  std::vector<std::string> allowedValues;
};

struct UpnpServiceTable {
  std::string serviceType;  // "urn:schemas-upnp-org:service:ContentDirectory:1"
  std::string serviceId;    // "urn:upnp-org:serviceId:ContentDirectory"
  std::vector<UpnpAction> actions;
  std::vector<UpnpStateVariable> stateVariables;

  const UpnpAction* findAction(std::string_view actionName) const;
  const UpnpStateVariable* findStateVariable(std::string_view variableName) const;
};

// The three services of a media server, with the standard actions and
// variables of each.
const UpnpServiceTable& ContentDirectoryTable();
const UpnpServiceTable& ConnectionManagerTable();
const UpnpServiceTable& MediaReceiverRegistrarTable();

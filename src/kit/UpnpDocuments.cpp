#include "kit/UpnpDocuments.h"

#include "foundation/xml/XmlWriter.h"
#include "kit/UpnpServiceTable.h"

namespace {

constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kSoapEncoding = "http://schemas.xmlsoap.org/soap/encoding/";

void StartSoapBody(XmlWriter& writer) {
  writer.Declaration();
  writer.Start("s:Envelope");
  writer.Attribute("xmlns:s", kSoapEnvelopeNamespace);
  writer.Attribute("s:encodingStyle", kSoapEncoding);
  writer.Start("s:Body");
}

}  // namespace

std::string WriteScpd(const UpnpServiceTable& table) {
  XmlWriter writer;
  writer.Declaration();
  writer.Start("scpd");
  writer.Attribute("xmlns", "urn:schemas-upnp-org:service-1-0");
  writer.Start("specVersion");
  writer.TextElement("major", "1");
  writer.TextElement("minor", "0");
  writer.End();
  writer.Start("actionList");
  for (const UpnpAction& action : table.actions) {
    writer.Start("action");
    writer.TextElement("name", action.name);
    if (!action.arguments.empty()) {
      writer.Start("argumentList");
      for (const UpnpArgument& argument : action.arguments) {
        writer.Start("argument");
        writer.TextElement("name", argument.name);
        writer.TextElement("direction", argument.direction == UpnpArgument::Direction::In ? "in" : "out");
        writer.TextElement("relatedStateVariable", argument.relatedStateVariable);
        writer.End();
      }
      writer.End();
    }
    writer.End();
  }
  writer.End();
  writer.Start("serviceStateTable");
  for (const UpnpStateVariable& variable : table.stateVariables) {
    writer.Start("stateVariable");
    writer.Attribute("sendEvents", variable.sendEvents ? "yes" : "no");
    writer.TextElement("name", variable.name);
    writer.TextElement("dataType", variable.dataType);
    if (!variable.allowedValues.empty()) {
      writer.Start("allowedValueList");
      for (const std::string& value : variable.allowedValues) writer.TextElement("allowedValue", value);
      writer.End();
    }
    writer.End();
  }
  writer.Finish();
  return writer.take();
}

std::string WriteSoapActionResponse(std::string_view serviceType, std::string_view actionName,
                                    const UpnpNamedValues& outArguments) {
  XmlWriter writer;
  StartSoapBody(writer);
  writer.Start("u:" + std::string(actionName) + "Response");
  writer.Attribute("xmlns:u", serviceType);
  for (const auto& [name, value] : outArguments) writer.TextElement(name, value);
  writer.Finish();
  return writer.take();
}

std::string WriteSoapFault(int errorCode, std::string_view errorDescription) {
  XmlWriter writer;
  StartSoapBody(writer);
  writer.Start("s:Fault");
  writer.TextElement("faultcode", "s:Client");
  writer.TextElement("faultstring", "UPnPError");
  writer.Start("detail");
  writer.Start("UPnPError");
  writer.Attribute("xmlns", "urn:schemas-upnp-org:control-1-0");
  writer.TextElement("errorCode", std::to_string(errorCode));
  writer.TextElement("errorDescription", errorDescription);
  writer.Finish();
  return writer.take();
}

std::string WriteGenaPropertySet(const UpnpNamedValues& variables) {
  XmlWriter writer;
  writer.Declaration();
  writer.Start("e:propertyset");
  writer.Attribute("xmlns:e", "urn:schemas-upnp-org:event-1-0");
  for (const auto& [name, value] : variables) {
    writer.Start("e:property");
    writer.TextElement(name, value);
    writer.End();
  }
  writer.Finish();
  return writer.take();
}

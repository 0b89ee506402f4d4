#include "kit/UpnpDocuments.h"

#include <array>
#include <cstdint>

#include "foundation/xml/XmlWriter.h"
#include "kit/PLT_Action.h"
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

std::string WriteSoapActionResponse(std::string_view serviceType, std::string_view actionName,
                                    const PLT_Action& action) {
  const std::string element = "u:" + std::string(actionName) + "Response";
  XmlWriter writer;
  StartSoapBody(writer);
  writer.Start(element);
  writer.Attribute("xmlns:u", serviceType);
  writer.Raw("");  // closes the start tag
  std::string out = writer.take();
  // Room for the values with their markup escaped (counted: a DIDL-Lite
  // result grows by half when escaped), so a long result is written into
  // the document once instead of being moved to a larger one on the way.
  size_t size = out.size() + 64;
  static constexpr auto kGrowth = [] {
    std::array<uint8_t, 256> growth{};
    growth['<'] = growth['>'] = 3;
    growth['&'] = 4;
    growth['"'] = growth['\''] = 5;
    return growth;
  }();
  action.ForEachOutArgument([&size](const std::string& name, std::string_view value) {
    size += 2 * name.size() + 5 + value.size() + value.size() / 64;
    for (const char c : value) size += kGrowth[static_cast<unsigned char>(c)];
  });
  out.reserve(size);
  action.ForEachOutArgument([&out](const std::string& name, std::string_view value) {
    out += '<';
    out += name;
    out += '>';
    AppendXmlEscaped(out, value);
    out += "</";
    out += name;
    out += '>';
  });
  out += "</";
  out += element;
  out += "></s:Body></s:Envelope>";
  return out;
}

std::string WriteQueryStateVariableResponse(std::string_view value) {
  XmlWriter writer;
  StartSoapBody(writer);
  writer.Start("u:QueryStateVariableResponse");
  writer.Attribute("xmlns:u", kControlNamespace);
  writer.TextElement("return", value);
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

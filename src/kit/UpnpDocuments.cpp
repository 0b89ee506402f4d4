/*
 * Writes the XML documents of a UPnP device: service descriptions, SOAP answers and faults, and
 * event notifications. Most go through an XmlWriter from start to end. Action answers made from a
 * PLT_Action are put together as text instead, because their values may be long and already
 * escaped: a first pass over the arguments measures them or finds the longest, a second writes
 * them. The Take functions build the answer around that longest value, in its own buffer or
 * blocks, and so change the action.
 */
#include "kit/UpnpDocuments.h"

#include <array>
#include <cstdint>
#include <utility>

#include "foundation/xml/XmlWriter.h"
#include "kit/PLT_Action.h"
#include "kit/UpnpServiceTable.h"

namespace {

constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view kSoapEncoding = "http://schemas.xmlsoap.org/soap/encoding/";

// Leaves the Envelope and Body elements open. The caller closes them, with Finish() or with the
// text of AppendSoapResponseTail().
void StartSoapBody(XmlWriter& writer) {
  writer.Declaration();
  writer.Start("s:Envelope");
  writer.Attribute("xmlns:s", kSoapEnvelopeNamespace);
  writer.Attribute("s:encodingStyle", kSoapEncoding);
  writer.Start("s:Body");
}

// The document up to the end of the answer element's start tag.
std::string SoapResponseHead(std::string_view serviceType, const std::string& element) {
  XmlWriter writer;
  StartSoapBody(writer);
  writer.Start(element);
  writer.Attribute("xmlns:u", serviceType);
  writer.Raw("");  // closes the start tag
  return writer.take();
}

// Written by hand because the writer has already given up its text. The tags must stay the reverse
// of those opened in StartSoapBody().
void AppendSoapResponseTail(std::string& out, const std::string& element) {
  out += "</";
  out += element;
  out += "></s:Body></s:Envelope>";
}

// Room an argument's element needs, its value escaped (an upper bound).
size_t ArgumentSize(const std::string& name, std::string_view plain, const TextBlocks* escaped) {
  // The bytes a character gains as an entity: '<' becomes "&lt;", four bytes for one, hence 3.
  static constexpr auto kGrowth = [] {
    std::array<uint8_t, 256> growth{};
    growth['<'] = growth['>'] = 3;
    growth['&'] = 4;
    growth['"'] = growth['\''] = 5;
    return growth;
  }();
  // The name stands in both tags, with 5 bytes of brackets and slash. For "Result" with the plain
  // value "<a>" that is 17, then 3 for the value and 6 for its two entities: 26, the length of the
  // finished element.
  size_t size = 2 * name.size() + 5;
  if (escaped) return size + escaped->size();
  size += plain.size() + plain.size() / 64;
  for (const char c : plain) size += kGrowth[static_cast<unsigned char>(c)];
  return size;
}

void AppendArgument(std::string& out, const std::string& name, std::string_view plain, const TextBlocks* escaped) {
  out += '<';
  out += name;
  out += '>';
  // An escaped value is copied as it is; escaping it again would turn "&lt;" into "&amp;lt;".
  if (escaped) {
    for (const std::string& piece : escaped->pieces()) out += piece;
  } else {
    AppendXmlEscaped(out, plain);
  }
  out += "</";
  out += name;
  out += '>';
}

// An answer split around its longest escaped value, which is carried as it
// is held: the document before it and after it.
struct SoapAnswerFrame {
  std::string longestName;  // empty: the action has no escaped value
  std::string head;
  std::string tail;
};

// With an escaped Result followed by NumberReturned, the head ends in "<Result>" and the tail
// starts with "</Result><NumberReturned>". The value itself is in neither, so the caller must put
// it between them.
SoapAnswerFrame FrameSoapAnswer(std::string_view serviceType, std::string_view actionName, const PLT_Action& action) {
  SoapAnswerFrame frame;
  size_t longestSize = 0;
  action.ForEachOutArgument([&](const std::string& name, std::string_view, const TextBlocks* escaped) {
    // Of values equally long the first wins. An escaped value of no bytes is never chosen, so an
    // action with nothing longer counts as having none.
    if (escaped && escaped->size() > longestSize) {
      frame.longestName = name;
      longestSize = escaped->size();
    }
  });
  if (frame.longestName.empty()) return frame;

  const std::string element = "u:" + std::string(actionName) + "Response";
  frame.head = SoapResponseHead(serviceType, element);
  bool after = false;
  action.ForEachOutArgument([&](const std::string& name, std::string_view plain, const TextBlocks* escaped) {
    // The value is found again by name, so names must be unique among the out arguments. What
    // comes before it goes to the head, the rest to the tail, which keeps the argument order.
    if (name == frame.longestName) {
      frame.head += '<';
      frame.head += name;
      frame.head += '>';
      frame.tail += "</";
      frame.tail += name;
      frame.tail += '>';
      after = true;
    } else {
      AppendArgument(after ? frame.tail : frame.head, name, plain, escaped);
    }
  });
  AppendSoapResponseTail(frame.tail, element);
  return frame;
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
    // An action without arguments gets no argumentList element at all, rather than an empty one;
    // allowedValueList below is treated the same way.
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
  // The serviceStateTable and scpd elements are still open here and are left to Finish().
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
  std::string out = SoapResponseHead(serviceType, element);
  // Room for the values with their markup escaped (counted: a DIDL-Lite
  // result grows by half when escaped), so a long result is written into
  // the document once instead of being moved to a larger one on the way.
  size_t size = out.size() + 64;
  action.ForEachOutArgument([&size](const std::string& name, std::string_view plain, const TextBlocks* escaped) {
    size += ArgumentSize(name, plain, escaped);
  });
  out.reserve(size);
  action.ForEachOutArgument([&out](const std::string& name, std::string_view plain, const TextBlocks* escaped) {
    AppendArgument(out, name, plain, escaped);
  });
  AppendSoapResponseTail(out, element);
  return out;
}

std::string TakeSoapActionResponse(std::string_view serviceType, std::string_view actionName, PLT_Action& action) {
  // Made before the value is taken, since it reads the arguments, the longest value included, from
  // the action.
  const SoapAnswerFrame frame = FrameSoapAnswer(serviceType, actionName, action);
  if (frame.longestName.empty()) return WriteSoapActionResponse(serviceType, actionName, action);
  std::string out = action.TakeEscapedArgumentValue(frame.longestName);
  // One move at most: the head then goes in front in place.
  const size_t size = frame.head.size() + out.size() + frame.tail.size();
  // Reserves for head, value and tail together, so that neither the insert nor the append has to
  // move the text to a larger buffer again.
  if (out.capacity() < size) out.reserve(size);
  out.insert(0, frame.head);
  out += frame.tail;
  return out;
}

// Unlike TakeSoapActionResponse(), the value stays in its blocks: the head becomes a piece in
// front, and the tail fills the free room of the last piece before it needs a new one.
TextBlocks TakeSoapActionAnswer(std::string_view serviceType, std::string_view actionName, PLT_Action& action) {
  SoapAnswerFrame frame = FrameSoapAnswer(serviceType, actionName, action);
  if (frame.longestName.empty()) return TextBlocks(WriteSoapActionResponse(serviceType, actionName, action));
  TextBlocks out = action.TakeEscapedArgumentBlocks(frame.longestName);
  out.prepend(std::move(frame.head));
  out.append(frame.tail);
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

// The faultcode and faultstring are the same for all errors; the caller's code and description are
// in the UPnPError element inside detail.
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

// Wraps each variable in an e:property of its own. Without variables the result is a propertyset
// with nothing in it.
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

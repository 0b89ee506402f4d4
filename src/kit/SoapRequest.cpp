/*
 * Turns a control request into its action and arguments in two steps: the SOAPACTION header is
 * split first, and the result is then passed in to check the body against. The service type in the
 * finished request is the header's. Failures return nullopt, and the body parser also sets a
 * reason text.
 */
#include "kit/SoapRequest.h"

#include <stdexcept>

#include "foundation/xml/Xml.h"

namespace {

// The first element child of `node` named `name`, or a null node.
XmlNode ChildElement(const XmlNode& node, std::string_view name) {
  for (XmlNode child = node.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
    if (child.getName() == name) return child;
  }
  return {};
}

}  // namespace

std::optional<SoapActionName> ParseSoapActionHeader(std::string_view header) {
  while (!header.empty() && (header.front() == ' ' || header.front() == '\t')) header.remove_prefix(1);
  while (!header.empty() && (header.back() == ' ' || header.back() == '\t')) header.remove_suffix(1);
  const bool openQuote = !header.empty() && header.front() == '"';
  // A lone quote counts as an opening one only, because of the size check; the mismatch then
  // refuses it, so size() - 2 below cannot wrap around.
  const bool closeQuote = header.size() > 1 && header.back() == '"';
  if (openQuote != closeQuote) return std::nullopt;
  if (openQuote) header = header.substr(1, header.size() - 2);
  // The last '#' splits the text: "urn:x:1#Browse" gives "urn:x:1" and "Browse".
  const std::size_t hash = header.rfind('#');
  if (hash == std::string_view::npos || hash == 0 || hash + 1 == header.size()) return std::nullopt;
  return SoapActionName{std::string(header.substr(0, hash)), std::string(header.substr(hash + 1))};
}

std::optional<std::string> SoapRequest::argument(std::string_view name) const {
  for (const auto& [argumentName, value] : arguments) {
    if (argumentName == name) return value;
  }
  return std::nullopt;
}

std::optional<SoapRequest> ParseSoapRequest(const std::string& body, const SoapActionName& name, std::string& reason) {
  // Checked before parsing, so the XML parser never gets an oversized body.
  if (body.size() > kMaxSoapBody) {
    reason = "body of " + std::to_string(body.size()) + " bytes is too large";
    return std::nullopt;
  }
  // Declared outside the try block because the nodes read further down belong to this document and
  // need it alive.
  std::optional<XmlDocument> document;
  try {
    document.emplace(body, XmlDocument::Untrusted{});
  } catch (const std::exception& e) {
    reason = std::string("not well-formed: ") + e.what();
    return std::nullopt;
  }
  const XmlNode envelope = *document->getRootElement();
  if (envelope.getName() != "Envelope") {
    reason = "no SOAP envelope";
    return std::nullopt;
  }
  const XmlNode soapBody = ChildElement(envelope, "Body");
  // A missing Body and an empty one both end as a null action and share one reason.
  const XmlNode action = soapBody.isNull() ? XmlNode() : soapBody.firstChildElement();
  if (action.isNull()) {
    reason = "no action in the SOAP body";
    return std::nullopt;
  }
  if (action.getName() != name.action) {
    reason = "body action " + action.getName() + " differs from SOAPACTION " + name.action;
    return std::nullopt;
  }

  SoapRequest request{name, {}};
  // Repeated names are all kept here; argument() then returns the first.
  for (XmlNode argument = action.firstChildElement(); !argument.isNull(); argument = argument.nextSiblingElement()) {
    request.arguments.emplace_back(argument.getName(), argument.getText());
  }
  return request;
}

/*
 * Fills the in-place element name; the base class's separately held name stays null.
 */
#include "server_client/TarnNamedObject.h"

#include <utility>

#include "foundation/xml/Xml.h"

TarnNamedObject::TarnNamedObject(const XmlNode& element) : elementName_(element.getName()) {}

TarnNamedObject::TarnNamedObject(std::string elementName) : elementName_(std::move(elementName)) {}

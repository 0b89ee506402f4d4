// Turns a child element of a main-server document's root into its object.
#pragma once

#include <memory>

class TarnClient;
class TarnContainer;
class TarnItem;
class XmlNode;

// The item for `element`, a child of the root of `container` downloaded
// through `client`:
// - an element GetItemType does not recognise gives none, with the ERROR line
//   "Unknown item element type: <name>";
// - a "Directory" with "host", "port" and "machineIdentifier" names a server
//   of its own and gets a new client of that server ("http://host:port/",
//   "accessToken", "serverName"; owned and local only for the value 1);
// - a "Device" needs a "Connection" child (else none, without a line) and gets
//   a new client of the connection's "uri" ("clientIdentifier",
//   "accessToken", "name"; owned and local for any non-zero value);
// - every other item keeps `client`.
// New clients carry no profile and a 60-second time-out.
// With `childrenDeferred`, a video, track or photo whose child elements make
// no nested items of an element name to recognise (no "Children", "Parent"
// or "Related", no nested-item group, no "Guid" with children: reading
// those may log) is made WithoutChildren, and *childrenDeferred says whether
// it was.
std::shared_ptr<TarnItem> makeItem(const std::shared_ptr<TarnClient>& client,
                                   const std::shared_ptr<TarnContainer>& container, const XmlNode& element,
                                   bool* childrenDeferred = nullptr);

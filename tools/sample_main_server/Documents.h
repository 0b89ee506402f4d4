// The XML documents of the sample main server's API: a "MediaContainer"
// root whose attributes describe the listing and whose children are the
// listed objects ("Directory", "Video", "Track", "Photo" with their "Media",
// "Part" and "Stream" children), the element and attribute names the DLNA
// server's main-server client reads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sample_main_server/XmlElement.h"

class Library;
struct LibraryNode;

struct ServerIdentity {
  std::string machineIdentifier;  // 40 hexadecimal characters
  std::string friendlyName;
};

// "/": the server's facts, and the "library" folder.
XmlElement RootContainer(const ServerIdentity& identity);
// "/library": the "sections" folder.
XmlElement LibraryContainer();
// "/library/sections": one "Directory" per section, "key" the section id.
XmlElement SectionsContainer(const Library& library);
// "/library/sections/<id>": the section's listings ("all", and for music
// "albums", "allLeaves" and "genre"); none for an unknown section.
std::optional<XmlElement> SectionContainer(const Library& library, int section);
// "/library/sections/<id>/<listing>": "all" (the section's top level; the
// query parameter "genre" narrows it), "albums", "allLeaves" (every playable
// item) or "genre" (one "Directory" per genre); none when unknown.
std::optional<XmlElement> SectionListing(const Library& library, int section, std::string_view listing,
                                         const std::map<std::string, std::string>& query);
// "/library/metadata/<key>/children": seasons of a show, episodes of a
// season, albums of an artist, tracks of an album; none for another key.
std::optional<XmlElement> ChildrenContainer(const Library& library, int ratingKey);
// "/library/metadata/<k1>,<k2>,...": the items in the order asked; unknown
// keys are left out.
XmlElement MetadataContainer(const Library& library, const std::vector<int>& ratingKeys);
// An empty listing (channels, timeline answers).
XmlElement EmptyContainer();
// The error page "<Response code=... status=.../>".
XmlElement ErrorResponse(int status, std::string_view reason);

// One object as listed: a "Directory" for shows, seasons, artists and albums,
// a "Video", "Track" or "Photo" with its media for playable items.
XmlElement ItemElement(const Library& library, const LibraryNode& node);

// "/library/parts/<ratingKey>/<addedAt>/file.<extension>": the key of an item's file.
std::string PartKey(const Library& library, const LibraryNode& node);
// "/library/metadata/<ratingKey>/thumb/<addedAt>": the key of an item's picture.
std::string ThumbKey(const Library& library, const LibraryNode& node);

// The MIME type of a catalogue file, by its extension.
std::string ContentTypeForFile(std::string_view path);

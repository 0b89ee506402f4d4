// Writes one media object as a DIDL-Lite <item> or <container> element,
// without the DIDL-Lite root (whoever assembles the answer writes the root,
// which declares the default DIDL-Lite namespace and the prefixes dc:, upnp:
// and dlna:).
//
// Written always: the attributes id, parentID and restricted and the
// elements upnp:class and dc:title. Everything else only when set and
// selected by the filter, in this order:
//   the item attribute refID ("@refID", after parentID); the container
//   attributes searchable ("@searchable") and childCount ("@childCount",
//   only when known), after restricted;
//   upnp:class, dc:title, dc:creator, dc:date, upnp:actor, upnp:artist,
//   upnp:genre, upnp:album, dc:description, upnp:longDescription, upnp:icon,
//   upnp:seriesTitle, upnp:programTitle, upnp:episodeNumber,
//   upnp:originalTrackNumber, upnp:albumArtURI (with its dlna:profileID
//   attribute when the profile is known), res.
// A res element carries protocolInfo whenever it is written; its other
// attributes, in the order duration, size, resolution, bitrate,
// sampleFrequency, nrAudioChannels, need "res@<name>" each (or "*"). A
// resource without a valid protocolInfo or without a URI is left out (logged
// in the layer's log), as a renderer could not use it.
//
// The filter is the Browse/Search "Filter" argument: "*" selects everything;
// otherwise a comma-separated list of property names ("dc:creator,res@size,
// upnp:albumArtURI"), compared ignoring case and surrounding blanks; unknown
// names are ignored and an empty filter selects only what is always written.
// Naming an attribute of res ("res@size") also selects res; "upnp:albumArtURI
// @dlna:profileID" selects the album art; the container attributes may be
// named "@childCount", "childCount" or "container@childCount" (likewise
// searchable, and "@refID" or "item@refID").
//
// Every text and attribute value is escaped (XmlWriter.h).
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kit/NptTypes.h"

class PLT_MediaObject;
enum class XmlWriterOutput;

// The properties a filter can select, as bits.
enum PLT_FilterMask : uint64_t {
  PLT_FILTER_MASK_CREATOR = 1ULL << 0,
  PLT_FILTER_MASK_DATE = 1ULL << 1,
  PLT_FILTER_MASK_ACTOR = 1ULL << 2,
  PLT_FILTER_MASK_ARTIST = 1ULL << 3,
  PLT_FILTER_MASK_GENRE = 1ULL << 4,
  PLT_FILTER_MASK_ALBUM = 1ULL << 5,
  PLT_FILTER_MASK_DESCRIPTION = 1ULL << 6,
  PLT_FILTER_MASK_LONGDESCRIPTION = 1ULL << 7,
  PLT_FILTER_MASK_ICON = 1ULL << 8,
  PLT_FILTER_MASK_SERIESTITLE = 1ULL << 9,
  PLT_FILTER_MASK_PROGRAMTITLE = 1ULL << 10,
  PLT_FILTER_MASK_EPISODE = 1ULL << 11,
  PLT_FILTER_MASK_ORIGINALTRACK = 1ULL << 12,
  PLT_FILTER_MASK_ALBUMART = 1ULL << 13,
  PLT_FILTER_MASK_CHILDCOUNT = 1ULL << 14,
  PLT_FILTER_MASK_SEARCHABLE = 1ULL << 15,
  PLT_FILTER_MASK_REFID = 1ULL << 16,
  PLT_FILTER_MASK_RES = 1ULL << 17,
  PLT_FILTER_MASK_RES_DURATION = 1ULL << 18,
  PLT_FILTER_MASK_RES_SIZE = 1ULL << 19,
  PLT_FILTER_MASK_RES_RESOLUTION = 1ULL << 20,
  PLT_FILTER_MASK_RES_BITRATE = 1ULL << 21,
  PLT_FILTER_MASK_RES_SAMPLEFREQUENCY = 1ULL << 22,
  PLT_FILTER_MASK_RES_NRAUDIOCHANNELS = 1ULL << 23,
  PLT_FILTER_MASK_ALL = ~0ULL,
};

class PLT_Didl {
 public:
  // The filter that selects every property.
  static constexpr std::string_view kFilterAll = "*";

  // The properties `filter` selects (PLT_FilterMask bits).
  static uint64_t ConvertFilterToMask(std::string_view filter);

  // Replaces `didl` with the element for `object` under `filter`.
  // Returns NPT_SUCCESS, or NPT_ERROR_INVALID_PARAMETERS (with `didl` left
  // empty and a line in the layer's log) when the object has no id or no
  // class, which no DIDL-Lite reader accepts.
  static NPT_Result ToDidl(const PLT_MediaObject& object, std::string_view filter, std::string& didl);
  // Appends the element for `object` to `didl` with the properties of `mask`
  // (ConvertFilterToMask): what ToDidl writes, for a writer that joins many
  // objects into one answer and reads its filter once. On
  // NPT_ERROR_INVALID_PARAMETERS (logged as ToDidl) `didl` is unchanged.
  static NPT_Result AppendDidl(const PLT_MediaObject& object, uint64_t mask, std::string& didl);
  // Appends the element AppendDidl writes, escaped as the text of another
  // document's element (a Browse answer's Result), in the same pass.
  static NPT_Result AppendEscapedDidl(const PLT_MediaObject& object, uint64_t mask, std::string& text);
  // The same for a shared object; an empty reference gives
  // NPT_ERROR_INVALID_PARAMETERS with `didl` left empty.
  static NPT_Result ToDidl(const std::shared_ptr<PLT_MediaObject>& object, std::string_view filter, std::string& didl);

  // Whole seconds as a res@duration value: hours not padded, minutes and
  // seconds two digits each, then ".000" (187 gives "0:03:07.000").
  static std::string FormatDuration(uint32_t seconds);

 private:
  static NPT_Result AppendDidlAs(const PLT_MediaObject& object, uint64_t mask, std::string& didl,
                                 XmlWriterOutput output);
};

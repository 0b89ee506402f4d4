// The DIDL-Lite object model of the UPnP layer: a media object is either an
// item (PLT_MediaItem, written as <item>) or a container (PLT_MediaContainer,
// written as <container>); items carry resources (PLT_MediaItemResource, the
// <res> elements). Fields are public data, set by whoever builds the answer to
// a Browse or Search and written by PLT_Didl::ToDidl (kit/PLT_Didl.h), which
// also says which DIDL-Lite element or attribute each field becomes.
//
// Text fields are plain UTF-8; escaping happens when they are written. An
// empty text, an empty list or an unset optional means "not present".
//
// Threading: plain data; an object belongs to one thread at a time, or is
// shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "kit/NptTypes.h"
#include "kit/PLT_ProtocolInfo.h"

// One resource of an item: where and in which form the media can be fetched.
class PLT_MediaItemResource {
 public:
  std::string m_Uri;                          // the element's content
  PLT_ProtocolInfo m_ProtocolInfo;            // res@protocolInfo
  std::optional<uint32_t> m_Duration;         // whole seconds; res@duration as H:MM:SS.000
  std::optional<uint64_t> m_Size;             // bytes; res@size
  std::string m_Resolution;                   // "%dx%d"; res@resolution
  std::optional<uint32_t> m_Bitrate;          // bytes per second; res@bitrate
  std::optional<uint32_t> m_SampleFrequency;  // Hz; res@sampleFrequency
  std::optional<uint32_t> m_NbAudioChannels;  // res@nrAudioChannels

  // Makes every field what a new resource has, keeping the room of its
  // texts.
  void ClearKeepingRoom();
};

// A person of upnp:actor or upnp:artist; the role is written as the
// element's role attribute when not empty.
struct PLT_PersonRole {
  std::string name;
  std::string role;
};

// A list that most objects hold one entry of (their resource, their album
// art): the first entry is kept in the object itself, so such a list costs
// no block of its own for each object of an answer.
template <typename Entry>
using PLT_MostlyOneList = boost::container::small_vector<Entry, 1>;

// One upnp:albumArtURI with its dlna:profileID attribute.
struct PLT_AlbumArtInfo {
  std::string uri;
  std::string dlna_profile;
};

struct PLT_ObjectClass {
  std::string type;  // upnp:class, e.g. "object.item.videoItem.movie"
};

struct PLT_PeopleInfo {
  std::vector<PLT_PersonRole> actors;   // upnp:actor
  std::vector<PLT_PersonRole> artists;  // upnp:artist
};

struct PLT_AffiliationInfo {
  std::vector<std::string> genres;  // upnp:genre
  std::string album;                // upnp:album
};

struct PLT_Description {
  std::string description;       // dc:description
  std::string long_description;  // upnp:longDescription
  std::string icon_uri;          // upnp:icon
};

struct PLT_RecordedInfo {
  std::string series_title;                // upnp:seriesTitle
  std::string program_title;               // upnp:programTitle
  std::optional<uint32_t> episode_number;  // upnp:episodeNumber
};

struct PLT_MiscInfo {
  std::optional<uint32_t> original_track_number;  // upnp:originalTrackNumber
};

struct PLT_ExtraInfo {
  PLT_MostlyOneList<PLT_AlbumArtInfo> album_arts;  // upnp:albumArtURI
};

// What items and containers share. Not made on its own: make a PLT_MediaItem
// or a PLT_MediaContainer.
class PLT_MediaObject {
 public:
  virtual ~PLT_MediaObject() = default;

  // True for a PLT_MediaContainer.
  virtual bool IsContainer() const = 0;

  std::string m_ObjectID;     // @id; required
  std::string m_ParentID;     // @parentID (may be empty)
  std::string m_ReferenceID;  // @refID of an item
  bool m_Restricted = true;   // @restricted "1"/"0"
  PLT_ObjectClass m_ObjectClass;
  std::string m_Title;    // dc:title, always written
  std::string m_Creator;  // dc:creator
  std::string m_Date;     // dc:date, written unchanged
  PLT_PeopleInfo m_People;
  PLT_AffiliationInfo m_Affiliation;
  PLT_Description m_Description;
  PLT_RecordedInfo m_Recorded;
  PLT_MiscInfo m_MiscInfo;
  PLT_ExtraInfo m_ExtraInfo;
  PLT_MostlyOneList<PLT_MediaItemResource> m_Resources;  // res, in order

 protected:
  PLT_MediaObject() = default;
  PLT_MediaObject(const PLT_MediaObject&) = default;
  PLT_MediaObject& operator=(const PLT_MediaObject&) = default;
};

class PLT_MediaItem final : public PLT_MediaObject {
 public:
  bool IsContainer() const override { return false; }

  // Makes every field what a new item has, keeping the room its texts and
  // lists hold: an item filled again after this takes no new memory for
  // texts no longer than before (a long answer fills one per element).
  void ClearKeepingRoom();
};

class PLT_MediaContainer final : public PLT_MediaObject {
 public:
  bool IsContainer() const override { return true; }

  std::optional<uint32_t> m_ChildrenCount;  // @childCount, written only when known
  bool m_Searchable = false;                // @searchable "1"/"0"
};

using PLT_MediaObjectReference = NPT_Reference<PLT_MediaObject>;

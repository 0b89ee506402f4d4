#include "kit/PLT_Didl.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "foundation/text/StringUtils.h"
#include "foundation/xml/XmlWriter.h"
#include "kit/KitLog.h"
#include "kit/PLT_MediaObject.h"

namespace {

struct FilterName {
  std::string_view name;  // lower case
  uint64_t mask;
};

constexpr std::array<FilterName, 35> kFilterNames = {{
    {"dc:creator", PLT_FILTER_MASK_CREATOR},
    {"dc:date", PLT_FILTER_MASK_DATE},
    {"upnp:actor", PLT_FILTER_MASK_ACTOR},
    {"upnp:artist", PLT_FILTER_MASK_ARTIST},
    {"upnp:genre", PLT_FILTER_MASK_GENRE},
    {"upnp:album", PLT_FILTER_MASK_ALBUM},
    {"dc:description", PLT_FILTER_MASK_DESCRIPTION},
    {"upnp:longdescription", PLT_FILTER_MASK_LONGDESCRIPTION},
    {"upnp:icon", PLT_FILTER_MASK_ICON},
    {"upnp:seriestitle", PLT_FILTER_MASK_SERIESTITLE},
    {"upnp:programtitle", PLT_FILTER_MASK_PROGRAMTITLE},
    {"upnp:episodenumber", PLT_FILTER_MASK_EPISODE},
    {"upnp:originaltracknumber", PLT_FILTER_MASK_ORIGINALTRACK},
    {"upnp:albumarturi", PLT_FILTER_MASK_ALBUMART},
    {"upnp:albumarturi@dlna:profileid", PLT_FILTER_MASK_ALBUMART},
    {"@childcount", PLT_FILTER_MASK_CHILDCOUNT},
    {"childcount", PLT_FILTER_MASK_CHILDCOUNT},
    {"container@childcount", PLT_FILTER_MASK_CHILDCOUNT},
    {"@searchable", PLT_FILTER_MASK_SEARCHABLE},
    {"searchable", PLT_FILTER_MASK_SEARCHABLE},
    {"container@searchable", PLT_FILTER_MASK_SEARCHABLE},
    {"@refid", PLT_FILTER_MASK_REFID},
    {"item@refid", PLT_FILTER_MASK_REFID},
    {"res", PLT_FILTER_MASK_RES},
    {"res@protocolinfo", PLT_FILTER_MASK_RES},
    {"res@duration", PLT_FILTER_MASK_RES | PLT_FILTER_MASK_RES_DURATION},
    {"res@size", PLT_FILTER_MASK_RES | PLT_FILTER_MASK_RES_SIZE},
    {"res@resolution", PLT_FILTER_MASK_RES | PLT_FILTER_MASK_RES_RESOLUTION},
    {"res@bitrate", PLT_FILTER_MASK_RES | PLT_FILTER_MASK_RES_BITRATE},
    {"res@samplefrequency", PLT_FILTER_MASK_RES | PLT_FILTER_MASK_RES_SAMPLEFREQUENCY},
    {"res@nraudiochannels", PLT_FILTER_MASK_RES | PLT_FILTER_MASK_RES_NRAUDIOCHANNELS},
    // Always written; accepted so that naming them changes nothing.
    {"dc:title", 0},
    {"upnp:class", 0},
    {"@id", 0},
    {"@parentid", 0},
}};

void WritePeople(XmlWriter& writer, std::string_view element, const std::vector<PLT_PersonRole>& people) {
  for (const PLT_PersonRole& person : people) {
    if (person.name.empty()) continue;
    writer.Start(element);
    if (!person.role.empty()) writer.Attribute("role", person.role);
    writer.Text(person.name);
    writer.End();
  }
}

void WriteIfSet(XmlWriter& writer, std::string_view element, const std::string& text) {
  if (!text.empty()) writer.TextElement(element, text);
}

void WriteResource(XmlWriter& writer, const PLT_MediaItemResource& resource, uint64_t mask,
                   const std::string& objectId) {
  if (!resource.m_ProtocolInfo.IsValid() || resource.m_Uri.empty()) {
    KitLog::Format(KitLogLevel::Warning, "PLT_Didl::ToDidl - leaving out a resource of object {} without {}", objectId,
                   resource.m_Uri.empty() ? "a URI" : "a valid protocolInfo");
    return;
  }
  writer.Start("res");
  if ((mask & PLT_FILTER_MASK_RES_DURATION) && resource.m_Duration) {
    writer.Attribute("duration", PLT_Didl::FormatDuration(*resource.m_Duration));
  }
  if ((mask & PLT_FILTER_MASK_RES_SIZE) && resource.m_Size) {
    writer.Attribute("size", fmt::format_int(*resource.m_Size).c_str());
  }
  if ((mask & PLT_FILTER_MASK_RES_RESOLUTION) && !resource.m_Resolution.empty()) {
    writer.Attribute("resolution", resource.m_Resolution);
  }
  if ((mask & PLT_FILTER_MASK_RES_BITRATE) && resource.m_Bitrate) {
    writer.Attribute("bitrate", fmt::format_int(*resource.m_Bitrate).c_str());
  }
  if ((mask & PLT_FILTER_MASK_RES_SAMPLEFREQUENCY) && resource.m_SampleFrequency) {
    writer.Attribute("sampleFrequency", fmt::format_int(*resource.m_SampleFrequency).c_str());
  }
  if ((mask & PLT_FILTER_MASK_RES_NRAUDIOCHANNELS) && resource.m_NbAudioChannels) {
    writer.Attribute("nrAudioChannels", fmt::format_int(*resource.m_NbAudioChannels).c_str());
  }
  writer.Attribute("protocolInfo", resource.m_ProtocolInfo.ToString());
  writer.Text(resource.m_Uri);
  writer.End();
}

}  // namespace

uint64_t PLT_Didl::ConvertFilterToMask(std::string_view filter) {
  uint64_t mask = 0;
  while (!filter.empty()) {
    const std::size_t comma = filter.find(',');
    const std::string name = ToLower(TrimAsciiWhitespace(filter.substr(0, comma)));
    filter = comma == std::string_view::npos ? std::string_view{} : filter.substr(comma + 1);
    if (name == kFilterAll) return PLT_FILTER_MASK_ALL;
    for (const FilterName& entry : kFilterNames) {
      if (entry.name == name) {
        mask |= entry.mask;
        break;
      }
    }
  }
  return mask;
}

std::string PLT_Didl::FormatDuration(uint32_t seconds) {
  // Written by hand, not through a format string: every resource of a
  // listing carries one.
  const uint32_t minutes = seconds / 60 % 60;
  const uint32_t rest = seconds % 60;
  const char tail[] = {':',
                       static_cast<char>('0' + minutes / 10),
                       static_cast<char>('0' + minutes % 10),
                       ':',
                       static_cast<char>('0' + rest / 10),
                       static_cast<char>('0' + rest % 10),
                       '.',
                       '0',
                       '0',
                       '0'};
  std::string text = fmt::format_int(seconds / 3600).str();
  text.append(tail, sizeof tail);
  return text;
}

NPT_Result PLT_Didl::ToDidl(const PLT_MediaObject& object, std::string_view filter, std::string& didl) {
  didl.clear();
  return AppendDidl(object, ConvertFilterToMask(filter), didl);
}

NPT_Result PLT_Didl::AppendDidl(const PLT_MediaObject& object, uint64_t mask, std::string& didl) {
  return AppendDidlAs(object, mask, didl, XmlWriterOutput::Markup);
}

NPT_Result PLT_Didl::AppendEscapedDidl(const PLT_MediaObject& object, uint64_t mask, std::string& text) {
  return AppendDidlAs(object, mask, text, XmlWriterOutput::EscapedText);
}

NPT_Result PLT_Didl::AppendDidlAs(const PLT_MediaObject& object, uint64_t mask, std::string& didl,
                                  XmlWriterOutput output) {
  if (object.m_ObjectID.empty() || object.m_ObjectClass.type.empty()) {
    KitLog::Format(KitLogLevel::Warning, "PLT_Didl::ToDidl - object '{}' without {} cannot be written",
                   object.m_ObjectID, object.m_ObjectID.empty() ? "an id" : "a class");
    return NPT_ERROR_INVALID_PARAMETERS;
  }
  const auto* container = object.IsContainer() ? static_cast<const PLT_MediaContainer*>(&object) : nullptr;

  XmlWriter writer(std::move(didl), output);
  writer.Start(container ? "container" : "item");
  writer.Attribute("id", object.m_ObjectID);
  writer.Attribute("parentID", object.m_ParentID);
  if (!container && (mask & PLT_FILTER_MASK_REFID) && !object.m_ReferenceID.empty()) {
    writer.Attribute("refID", object.m_ReferenceID);
  }
  writer.Attribute("restricted", object.m_Restricted ? "1" : "0");
  if (container) {
    if (mask & PLT_FILTER_MASK_SEARCHABLE) writer.Attribute("searchable", container->m_Searchable ? "1" : "0");
    if ((mask & PLT_FILTER_MASK_CHILDCOUNT) && container->m_ChildrenCount) {
      writer.Attribute("childCount", fmt::format_int(*container->m_ChildrenCount).c_str());
    }
  }

  writer.TextElement("upnp:class", object.m_ObjectClass.type);
  writer.TextElement("dc:title", object.m_Title);
  if (mask & PLT_FILTER_MASK_CREATOR) WriteIfSet(writer, "dc:creator", object.m_Creator);
  if (mask & PLT_FILTER_MASK_DATE) WriteIfSet(writer, "dc:date", object.m_Date);
  if (mask & PLT_FILTER_MASK_ACTOR) WritePeople(writer, "upnp:actor", object.m_People.actors);
  if (mask & PLT_FILTER_MASK_ARTIST) WritePeople(writer, "upnp:artist", object.m_People.artists);
  if (mask & PLT_FILTER_MASK_GENRE) {
    for (const std::string& genre : object.m_Affiliation.genres) WriteIfSet(writer, "upnp:genre", genre);
  }
  if (mask & PLT_FILTER_MASK_ALBUM) WriteIfSet(writer, "upnp:album", object.m_Affiliation.album);
  if (mask & PLT_FILTER_MASK_DESCRIPTION) WriteIfSet(writer, "dc:description", object.m_Description.description);
  if (mask & PLT_FILTER_MASK_LONGDESCRIPTION) {
    WriteIfSet(writer, "upnp:longDescription", object.m_Description.long_description);
  }
  if (mask & PLT_FILTER_MASK_ICON) WriteIfSet(writer, "upnp:icon", object.m_Description.icon_uri);
  if (mask & PLT_FILTER_MASK_SERIESTITLE) WriteIfSet(writer, "upnp:seriesTitle", object.m_Recorded.series_title);
  if (mask & PLT_FILTER_MASK_PROGRAMTITLE) WriteIfSet(writer, "upnp:programTitle", object.m_Recorded.program_title);
  if ((mask & PLT_FILTER_MASK_EPISODE) && object.m_Recorded.episode_number) {
    writer.TextElement("upnp:episodeNumber", fmt::format_int(*object.m_Recorded.episode_number).c_str());
  }
  if ((mask & PLT_FILTER_MASK_ORIGINALTRACK) && object.m_MiscInfo.original_track_number) {
    writer.TextElement("upnp:originalTrackNumber",
                       fmt::format_int(*object.m_MiscInfo.original_track_number).c_str());
  }
  if (mask & PLT_FILTER_MASK_ALBUMART) {
    for (const PLT_AlbumArtInfo& art : object.m_ExtraInfo.album_arts) {
      if (art.uri.empty()) continue;
      writer.Start("upnp:albumArtURI");
      if (!art.dlna_profile.empty()) writer.Attribute("dlna:profileID", art.dlna_profile);
      writer.Text(art.uri);
      writer.End();
    }
  }
  if (mask & PLT_FILTER_MASK_RES) {
    for (const PLT_MediaItemResource& resource : object.m_Resources) {
      WriteResource(writer, resource, mask, object.m_ObjectID);
    }
  }
  writer.End();
  didl = writer.take();
  return NPT_SUCCESS;
}

NPT_Result PLT_Didl::ToDidl(const std::shared_ptr<PLT_MediaObject>& object, std::string_view filter,
                            std::string& didl) {
  if (!object) {
    didl.clear();
    return NPT_ERROR_INVALID_PARAMETERS;
  }
  return ToDidl(*object, filter, didl);
}

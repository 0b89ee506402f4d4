#include "kit/PLT_Didl.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

// The characters around names, in XML and in XML carried as the text of
// another document (a Browse answer's Result), with the escaper of values
// that goes with them. Names are plain: they come from this file.
struct DidlMarkup {
  static constexpr std::string_view kOpen = "<";
  static constexpr std::string_view kClose = ">";
  static constexpr std::string_view kOpenEnd = "</";
  static constexpr std::string_view kEqualsQuote = "=\"";
  static constexpr std::string_view kQuote = "\"";
  static void Escape(std::string& out, std::string_view text) { AppendXmlEscaped(out, text); }
};

struct DidlEscapedMarkup {
  static constexpr std::string_view kOpen = "&lt;";
  static constexpr std::string_view kClose = "&gt;";
  static constexpr std::string_view kOpenEnd = "&lt;/";
  static constexpr std::string_view kEqualsQuote = "=&quot;";
  static constexpr std::string_view kQuote = "&quot;";
  static void Escape(std::string& out, std::string_view text) { AppendXmlEscapedTwice(out, text); }
};

// An element or attribute name given as a template argument, so that the
// markup around it is joined when the program is built.
template <std::size_t N>
struct DidlName {
  // Not explicit: a string literal as a template argument converts to it.
  constexpr DidlName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
  char text[N]{};
};

// Texts joined when the program is built.
template <std::size_t Size>
struct JoinedText {
  constexpr JoinedText(std::initializer_list<std::string_view> parts) {
    std::size_t at = 0;
    for (const std::string_view part : parts) {
      for (const char c : part) text[at++] = c;
    }
  }
  constexpr std::string_view view() const { return {text, Size}; }
  char text[Size]{};
};

// The markup around element `Name` and around attribute `Name`.
template <class Markup, DidlName Name>
struct DidlTags {
  static constexpr std::size_t kName = Name.view().size();
  // <name, a start tag that attributes follow.
  static constexpr JoinedText<Markup::kOpen.size() + kName> kOpenStart{Markup::kOpen, Name.view()};
  // <name>
  static constexpr JoinedText<Markup::kOpen.size() + kName + Markup::kClose.size()> kStart{Markup::kOpen, Name.view(),
                                                                                           Markup::kClose};
  // </name>
  static constexpr JoinedText<Markup::kOpenEnd.size() + kName + Markup::kClose.size()> kEnd{
      Markup::kOpenEnd, Name.view(), Markup::kClose};
  // ' name="', an attribute up to its value.
  static constexpr JoinedText<1 + kName + Markup::kEqualsQuote.size()> kAttribute{" ", Name.view(),
                                                                                  Markup::kEqualsQuote};
};

// Writes an object's element straight into the answer: every element of it
// has content (an item its class, a resource or an album art its URI), so
// no element is left open to be closed as empty and nothing tracks them.
//
// Markup and plain numbers are gathered in a small buffer and go to the
// answer in one append before each escaped value and at the end: most are
// a few bytes, for which a string append each cost more than the copy.
template <class Markup>
class DidlObjectWriter {
 public:
  explicit DidlObjectWriter(std::string& out) : out_(out) {}

  void write(const PLT_MediaObject& object, uint64_t mask) {
    const auto* container = object.IsContainer() ? static_cast<const PLT_MediaContainer*>(&object) : nullptr;
    if (container) {
      startTag<"container">();
    } else {
      startTag<"item">();
    }
    attribute<"id">(object.m_ObjectID);
    attribute<"parentID">(object.m_ParentID);
    if (!container && (mask & PLT_FILTER_MASK_REFID) && !object.m_ReferenceID.empty()) {
      attribute<"refID">(object.m_ReferenceID);
    }
    plainAttribute<"restricted">(object.m_Restricted ? "1" : "0");
    if (container) {
      if (mask & PLT_FILTER_MASK_SEARCHABLE) plainAttribute<"searchable">(container->m_Searchable ? "1" : "0");
      if ((mask & PLT_FILTER_MASK_CHILDCOUNT) && container->m_ChildrenCount) {
        plainAttribute<"childCount">(fmt::format_int(*container->m_ChildrenCount).c_str());
      }
    }
    endStartTag();

    textElement<"upnp:class">(object.m_ObjectClass.type);
    textElement<"dc:title">(object.m_Title);
    if (mask & PLT_FILTER_MASK_CREATOR) textElementIfSet<"dc:creator">(object.m_Creator);
    if (mask & PLT_FILTER_MASK_DATE) textElementIfSet<"dc:date">(object.m_Date);
    if (mask & PLT_FILTER_MASK_ACTOR) writePeople<"upnp:actor">(object.m_People.actors);
    if (mask & PLT_FILTER_MASK_ARTIST) writePeople<"upnp:artist">(object.m_People.artists);
    if (mask & PLT_FILTER_MASK_GENRE) {
      for (const std::string& genre : object.m_Affiliation.genres) textElementIfSet<"upnp:genre">(genre);
    }
    if (mask & PLT_FILTER_MASK_ALBUM) textElementIfSet<"upnp:album">(object.m_Affiliation.album);
    if (mask & PLT_FILTER_MASK_DESCRIPTION) textElementIfSet<"dc:description">(object.m_Description.description);
    if (mask & PLT_FILTER_MASK_LONGDESCRIPTION) {
      textElementIfSet<"upnp:longDescription">(object.m_Description.long_description);
    }
    if (mask & PLT_FILTER_MASK_ICON) textElementIfSet<"upnp:icon">(object.m_Description.icon_uri);
    if (mask & PLT_FILTER_MASK_SERIESTITLE) textElementIfSet<"upnp:seriesTitle">(object.m_Recorded.series_title);
    if (mask & PLT_FILTER_MASK_PROGRAMTITLE) {
      textElementIfSet<"upnp:programTitle">(object.m_Recorded.program_title);
    }
    if ((mask & PLT_FILTER_MASK_EPISODE) && object.m_Recorded.episode_number) {
      textElement<"upnp:episodeNumber">(fmt::format_int(*object.m_Recorded.episode_number).c_str());
    }
    if ((mask & PLT_FILTER_MASK_ORIGINALTRACK) && object.m_MiscInfo.original_track_number) {
      textElement<"upnp:originalTrackNumber">(fmt::format_int(*object.m_MiscInfo.original_track_number).c_str());
    }
    if (mask & PLT_FILTER_MASK_ALBUMART) {
      for (const PLT_AlbumArtInfo& art : object.m_ExtraInfo.album_arts) {
        if (art.uri.empty()) continue;
        startTag<"upnp:albumArtURI">();
        if (!art.dlna_profile.empty()) attribute<"dlna:profileID">(art.dlna_profile);
        endStartTag();
        text(art.uri);
        endTag<"upnp:albumArtURI">();
      }
    }
    if (mask & PLT_FILTER_MASK_RES) {
      for (const PLT_MediaItemResource& resource : object.m_Resources) {
        writeResource(resource, mask, object.m_ObjectID);
      }
    }
    if (container) {
      endTag<"container">();
    } else {
      endTag<"item">();
    }
    flush();
  }

 private:
  // Text that needs no escaping, to the buffer. Inlined where the piece's
  // size is known when the program is built, so the copy is a few moves.
  [[gnu::always_inline]] void put(std::string_view piece) {
    if (pendingSize_ + piece.size() > kPendingRoom) {
      putAfterFlush(piece);
      return;
    }
    std::memcpy(pending_.data() + pendingSize_, piece.data(), piece.size());
    pendingSize_ += piece.size();
  }
  [[gnu::noinline]] void putAfterFlush(std::string_view piece) {
    flush();
    if (piece.size() > kPendingRoom) {
      out_ += piece;
      return;
    }
    std::memcpy(pending_.data(), piece.data(), piece.size());
    pendingSize_ = piece.size();
  }
  void flush() {
    out_.append(pending_.data(), pendingSize_);
    pendingSize_ = 0;
  }
  // A value escaped, after what the buffer holds.
  void escaped(std::string_view value) {
    flush();
    Markup::Escape(out_, value);
  }

  template <DidlName Name>
  void startTag() {
    put(DidlTags<Markup, Name>::kOpenStart.view());
  }
  template <DidlName Name>
  void attribute(std::string_view value) {
    put(DidlTags<Markup, Name>::kAttribute.view());
    escaped(value);
    put(Markup::kQuote);
  }
  // An attribute whose value is digits, ':' and '.' (numbers, flags and
  // durations written here), which need no escaping.
  template <DidlName Name>
  void plainAttribute(std::string_view value) {
    put(DidlTags<Markup, Name>::kAttribute.view());
    put(value);
    put(Markup::kQuote);
  }
  void endStartTag() { put(Markup::kClose); }
  void text(std::string_view content) { escaped(content); }
  template <DidlName Name>
  void endTag() {
    put(DidlTags<Markup, Name>::kEnd.view());
  }
  template <DidlName Name>
  void textElement(std::string_view content) {
    put(DidlTags<Markup, Name>::kStart.view());
    escaped(content);
    put(DidlTags<Markup, Name>::kEnd.view());
  }
  template <DidlName Name>
  void textElementIfSet(const std::string& content) {
    if (!content.empty()) textElement<Name>(content);
  }
  // The protocolInfo value written from its fields, without joining them
  // first: escaping is byte by byte and ":" is plain, so the text is the
  // same as the joined value's.
  void protocolInfoAttribute(const PLT_ProtocolInfo& info) {
    put(DidlTags<Markup, "protocolInfo">::kAttribute.view());
    escaped(info.GetProtocol());
    put(":");
    escaped(info.GetMask());
    put(":");
    escaped(info.GetContentType());
    put(":");
    escaped(info.GetExtra());
    put(Markup::kQuote);
  }

  template <DidlName Element>
  void writePeople(const std::vector<PLT_PersonRole>& people) {
    for (const PLT_PersonRole& person : people) {
      if (person.name.empty()) continue;
      startTag<Element>();
      if (!person.role.empty()) attribute<"role">(person.role);
      endStartTag();
      text(person.name);
      endTag<Element>();
    }
  }

  void writeResource(const PLT_MediaItemResource& resource, uint64_t mask, const std::string& objectId) {
    if (!resource.m_ProtocolInfo.IsValid() || resource.m_Uri.empty()) {
      KitLog::Format(KitLogLevel::Warning, "PLT_Didl::ToDidl - leaving out a resource of object {} without {}",
                     objectId, resource.m_Uri.empty() ? "a URI" : "a valid protocolInfo");
      return;
    }
    startTag<"res">();
    if ((mask & PLT_FILTER_MASK_RES_DURATION) && resource.m_Duration) {
      plainAttribute<"duration">(PLT_Didl::FormatDuration(*resource.m_Duration));
    }
    if ((mask & PLT_FILTER_MASK_RES_SIZE) && resource.m_Size) {
      plainAttribute<"size">(fmt::format_int(*resource.m_Size).c_str());
    }
    if ((mask & PLT_FILTER_MASK_RES_RESOLUTION) && !resource.m_Resolution.empty()) {
      attribute<"resolution">(resource.m_Resolution);
    }
    if ((mask & PLT_FILTER_MASK_RES_BITRATE) && resource.m_Bitrate) {
      plainAttribute<"bitrate">(fmt::format_int(*resource.m_Bitrate).c_str());
    }
    if ((mask & PLT_FILTER_MASK_RES_SAMPLEFREQUENCY) && resource.m_SampleFrequency) {
      plainAttribute<"sampleFrequency">(fmt::format_int(*resource.m_SampleFrequency).c_str());
    }
    if ((mask & PLT_FILTER_MASK_RES_NRAUDIOCHANNELS) && resource.m_NbAudioChannels) {
      plainAttribute<"nrAudioChannels">(fmt::format_int(*resource.m_NbAudioChannels).c_str());
    }
    protocolInfoAttribute(resource.m_ProtocolInfo);
    endStartTag();
    text(resource.m_Uri);
    endTag<"res">();
  }

  // Room for the longest run of markup between two escaped values (an
  // element's end and the next one's start, a resource's numbers).
  static constexpr std::size_t kPendingRoom = 256;

  std::string& out_;
  std::array<char, kPendingRoom> pending_;
  std::size_t pendingSize_ = 0;
};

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
  if (output == XmlWriterOutput::EscapedText) {
    DidlObjectWriter<DidlEscapedMarkup>(didl).write(object, mask);
  } else {
    DidlObjectWriter<DidlMarkup>(didl).write(object, mask);
  }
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

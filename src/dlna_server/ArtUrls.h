// Where the pictures behind album art, icons and photo conversions come from.
// Pictures live on main servers and are converted by the main server that
// owns them (or by the local main server for the online service); the URLs
// made here are main-server URLs that carry the converting server's token.
// They are for this server's own requests (stored behind short keys and
// proxied): they must never be handed to a DLNA client as they are.
//
// Threading: pure functions of their arguments (and of the process-wide
// local server record); any number of request threads call them.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/media/Resolution.h"

class ClientProfile;
class TarnContainer;
class TarnItem;
struct ServerConnection;

// The URL of the item's picture, "" when it has none: its "thumb" (else its
// first thumb's key); for a track without one the container's "thumb"; else
// the item's "art". An empty key counts as none. Relative keys are joined to
// the key of the container the item was read from. `container` may be null.
std::string ArtUrlForItem(const TarnContainer* container, const TarnItem& item);

// The URL of a photo conversion of `sourceUrl` to `size` in `format`, with
// the chroma subsampling code `chroma` (0 to 2, 3 for none), run by the main
// server that owns the picture: the local main server for the online service
// and for local servers, otherwise `server` itself.
// When the local main server converts for a record with another identifier,
// the source gets that record's token ("X-Tarn-Token"), but only when the
// source lies on that record's server (same scheme, host and port): a token
// never travels to another host. When `server` converts its own picture
// (the source on the host of its base URL), the source is rewritten to
// 127.0.0.1 port 32400 so that the server fetches it over its loopback
// address. The result is the converting server's base URL with the
// "/photo/:/transcode" path and query, and the converting server's token.
std::string LocalizeServerUrl(const ServerConnection& server, const Resolution& size, const std::string& format,
                              int32_t chroma, const std::string& sourceUrl);

// The album-art URL of the item for a client: its picture converted on the
// item's server to the profile's albumArtResolution (else 512x512), in the
// first container of the profile's first photo transcode target (else
// "jpeg"), with that target's chroma subsampling when its first container is
// "jpeg". "" when the item has no picture. `dlnaProfile` receives the
// profile's albumArtPN, else the JPEG profile name of the size; it is left
// unchanged when the result is "".
std::string MakeAlbumArtResource(const ClientProfile& profile, const TarnContainer* container, const TarnItem& item,
                                 std::string& dlnaProfile);

// As MakeAlbumArtResource, at the profile's iconResolution (else 256x256),
// always in "jpeg", without a DLNA profile name.
std::string MakeIconResource(const ClientProfile& profile, const TarnContainer* container, const TarnItem& item);

// MakeIconResource and MakeAlbumArtResource of one item at once, the
// picture looked up and prepared once for both. All empty when the item has
// no picture.
struct ItemArtUrls {
  std::string icon;
  std::string albumArt;
  std::string albumArtProfile;  // dlnaProfile of MakeAlbumArtResource
};
ItemArtUrls MakeItemArtResources(const ClientProfile& profile, const TarnContainer* container, const TarnItem& item);

// MakeItemArtResources for the items of one listing: what depends only on
// the client's profile (sizes, formats, the query texts around each source,
// the album art's profile name) is worked out once, when it is made.
class ListingArt {
 public:
  explicit ListingArt(const ClientProfile& profile);
  ItemArtUrls urlsFor(const TarnContainer* container, const TarnItem& item) const;
  // The same written into `urls`, whose texts keep their room: a converter
  // fills one for every item of a listing.
  void urlsFor(const TarnContainer* container, const TarnItem& item, ItemArtUrls& urls) const;

  // A picture conversion asked for, and its query written around a source.
  struct Conversion {
    Resolution size;
    std::string format;
    int32_t chroma = 0;
    std::string beforeSource;
    std::string afterSource;
  };

 private:
  Conversion icon_;
  Conversion albumArt_;
  std::string albumArtProfile_;
};

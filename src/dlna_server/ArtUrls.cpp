#include "dlna_server/ArtUrls.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/TranscodeAudioVideoProfile.h"
#include "dlna_server/ImageDlnaProfile.h"
#include "dlna_server/ItemServer.h"
#include "foundation/media/Resolution.h"
#include "foundation/text/StringUtils.h"
#include "foundation/url/HttpOrigin.h"
#include "foundation/url/PlainHttpUrl.h"
#include "foundation/url/QueryString.h"
#include "foundation/url/Url.h"
#include "server_client/ItemType.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TranscodeUrls.h"

namespace {

constexpr Resolution kDefaultAlbumArtSize{512, 512};
constexpr Resolution kDefaultIconSize{256, 256};
constexpr const char* kDefaultArtFormat = "jpeg";
constexpr const char* kArtTokenParameter = "X-Tarn-Token";
// Where a main server reaches itself.
constexpr const char* kArtLoopbackHost = "127.0.0.1";
constexpr int kArtLoopbackPort = 32400;
// What follows a plain source's scheme when it goes through the loopback
// address: "://", kArtLoopbackHost, ':' and kArtLoopbackPort.
constexpr std::string_view kArtLoopbackAuthority = "://127.0.0.1:32400";

std::string ArtUrlWithToken(const std::string& url, const std::string& token) {
  QueryParameters parameters(url);
  parameters.set(kArtTokenParameter, token);
  return url + parameters.toString();
}

// The base URL at which this process reaches `server`, as the main-server
// client does: the loopback URL for the local main server.
const std::string& ArtReachableBaseUrl(const ServerConnection& server) {
  return IsLocalServer(server.machineIdentifier) ? GetLocalServer().url : server.url;
}

// A base URL with its host when it is a plain URL.
struct PlainArtBase {
  std::string url;
  bool plain = false;  // as SplitPlainHttpUrl("") gives
  std::string host;
};

// `baseUrl` taken apart once for the pictures of a run with one converter,
// not again for each (the calling thread keeps the last one).
const PlainArtBase& SplitArtBase(const std::string& baseUrl) {
  thread_local PlainArtBase last;
  if (last.url != baseUrl) {
    const std::optional<PlainHttpUrl> plain = SplitPlainHttpUrl(baseUrl);
    last.url = baseUrl;
    last.plain = plain.has_value();
    last.host = plain ? std::string(plain->host) : std::string();
  }
  return last;
}

// A picture's source URL as its converter fetches it, in up to three pieces
// whose encodings joined are the encoding of the whole: a plain source sent
// through the loopback address is its scheme, the loopback authority and its
// path, not joined into a text of its own. Its views point into the source
// URL or into `rewritten`, so it is neither copied nor moved.
struct ArtSource {
  ArtSource() = default;
  ArtSource(const ArtSource&) = delete;
  ArtSource& operator=(const ArtSource&) = delete;

  const ServerConnection* converter = nullptr;
  std::string rewritten;  // the whole source when it is made anew
  std::array<std::string_view, 3> pieces{};
  // Whether the middle piece is kArtLoopbackAuthority, whose encoding is
  // known: written as it is instead of encoded for each picture.
  bool throughLoopback = false;

  std::size_t size() const {
    std::size_t size = 0;
    for (const std::string_view piece : pieces) size += piece.size();
    return size;
  }
  // The encoded source: written into `room` when it has space for the
  // longest encoding (three bytes for each), else into `large`.
  std::string_view encode(std::span<char> room, std::string& large) const {
    char* out = room.data();
    if (size() * 3 > room.size()) {
      std::size_t encodedSize = 0;
      for (const std::string_view piece : pieces) encodedSize += UrlEncodedSize(piece);
      large.resize(encodedSize);
      out = large.data();
    }
    char* const start = out;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
      if (throughLoopback && index == 1) {
        const std::string_view authority = EncodedArtLoopbackAuthority();
        out = std::copy(authority.begin(), authority.end(), out);
      } else {
        out = WriteUrlEncoded(out, pieces[index]);
      }
    }
    return {start, static_cast<std::size_t>(out - start)};
  }

 private:
  static std::string_view EncodedArtLoopbackAuthority() {
    static const std::string encoded = UrlEncode(kArtLoopbackAuthority);
    return encoded;
  }
};

// Sets `art`'s pieces to `sourceUrl` with host 127.0.0.1 and port 32400 when
// its host is that of `baseUrl`; otherwise (or when it does not parse) to
// `sourceUrl` as it is.
void ArtSourceThroughLoopback(const std::string& sourceUrl, const std::string& baseUrl, ArtSource& art) {
  art.pieces = {sourceUrl};
  // The common case, plain URLs, without the parser (same result). The
  // pictures of a listing mostly lie on one server: the calling thread
  // keeps the last source's origin, checked once.
  thread_local PlainHttpUrlSplitter sources;
  const std::optional<PlainHttpUrl> plainSource = sources.split(sourceUrl);
  const PlainArtBase& plainBase = SplitArtBase(baseUrl);
  if (plainSource && plainBase.plain) {
    if (plainSource->host == plainBase.host) {
      art.pieces = {plainSource->scheme, kArtLoopbackAuthority, plainSource->pathAndQuery};
      art.throughLoopback = true;
    }
    return;
  }
  Url source(sourceUrl);
  const Url base(baseUrl);
  if (!source.valid() || !base.valid()) return;
  const std::string host = source.GetPart(UrlPart::Host);
  if (host.empty() || host != base.GetPart(UrlPart::Host)) return;
  source.SetPart(UrlPart::Host, kArtLoopbackHost);
  source.SetPort(kArtLoopbackPort);
  art.rewritten = source.GetPart(UrlPart::Whole);
  art.pieces = {art.rewritten};
}

// What a picture is converted into for a client.
struct ArtConversion {
  Resolution size;
  std::string format = kDefaultArtFormat;
  int32_t chroma = kChromaSubsampling444;
};

// The first photo transcode target of the profile, or null.
const TranscodeAudioVideoProfile* FirstArtPhotoTarget(const ClientProfile& profile) {
  return profile.photoTranscodeTargets.empty() ? nullptr : profile.photoTranscodeTargets.front().get();
}

// The chroma code of a photo target: its own when it converts to jpeg first,
// else none.
int32_t ArtTargetChroma(const TranscodeAudioVideoProfile& target) {
  const auto& containers = target.target.containers;
  if (!containers.empty() && EqualsIgnoringAsciiCase(containers.front(), "jpeg")) return target.chromaSubsampling;
  return kChromaSubsampling444;
}

// The item's picture on its own server (without a token), converted.
std::string ConvertedArtUrl(const TarnContainer* container, const TarnItem& item, const ArtConversion& conversion) {
  const std::string art = ArtUrlForItem(container, item);
  if (art.empty()) return std::string();
  const std::string source = item.absoluteUrl(art, false);
  return LocalizeServerUrl(ItemServer(item), conversion.size, conversion.format, conversion.chroma, source);
}

}  // namespace

namespace {

// ArtUrlForItem read into `picture`, joined into `joined` when the join
// changes it: the one holding the URL, or null when there is none.
const std::string* ArtUrlForItemIn(const TarnContainer* container, const TarnItem& item, std::string& picture,
                                   std::string& joined) {
  // An empty key is no picture: joined, it would name the listing itself.
  if (!item.getThumb(picture) || picture.empty()) {
    picture.clear();
    if (item.itemType() == ItemType::Track && container) container->get("thumb", picture);
    if (picture.empty()) item.get("art", picture);
    if (picture.empty()) return nullptr;
  }
  // Most pictures are rooted keys, which the join gives as they are.
  return &JoinUrlInto(item.containerKey(), picture, joined);
}

}  // namespace

std::string ArtUrlForItem(const TarnContainer* container, const TarnItem& item) {
  std::string picture;
  std::string joined;
  const std::string* url = ArtUrlForItemIn(container, item, picture, joined);
  if (url == nullptr) return std::string();
  return url == &picture ? std::move(picture) : std::move(joined);
}

namespace {

// Fills `art` for a picture at `sourceUrl` of `server`: the server that
// converts it and the source as that server fetches it (LocalizeServerUrl's
// first steps, which do not depend on the size asked for).
void PrepareArtSource(const ServerConnection& server, const std::string& sourceUrl, ArtSource& art) {
  const bool convertedLocally =
      server.machineIdentifier == kOnlineServerIdentifier || IsLocalServer(server.machineIdentifier);
  art.converter = convertedLocally ? &GetLocalServer() : &server;
  if (art.converter->machineIdentifier != server.machineIdentifier) {
    art.pieces = {sourceUrl};
    // The local main server fetches a picture of another record: it needs
    // that record's token, which must not reach any other host.
    if (!server.accessToken.empty() && SameHttpOrigin(sourceUrl, ArtReachableBaseUrl(server))) {
      art.rewritten = ArtUrlWithToken(sourceUrl, server.accessToken);
      art.pieces = {art.rewritten};
    }
  } else {
    ArtSourceThroughLoopback(sourceUrl, art.converter->url, art);
  }
}

// The converter's base URL without its last '/': the conversion path starts
// with one.
std::string_view ArtConverterBase(const ServerConnection& converter) {
  std::string_view base = converter.url;
  if (base.ends_with('/')) base.remove_suffix(1);
  return base;
}

std::string ArtConversionUrl(const ArtSource& art, const Resolution& size, const std::string& format,
                             int32_t chroma) {
  std::string encodedSource;
  const std::string_view encoded = art.encode({}, encodedSource);
  const std::string_view base = ArtConverterBase(*art.converter);
  std::string url;
  url.reserve(base.size() + encoded.size() + 96);
  url.append(base);
  AppendPhotoTranscodeUrlEncoded(url, size, format, encoded, chroma);
  if (!art.converter->accessToken.empty()) url = ArtUrlWithToken(url, art.converter->accessToken);
  return url;
}

ArtConversion AlbumArtConversion(const ClientProfile& profile) {
  ArtConversion conversion;
  conversion.size = profile.albumArtResolution.isValid() ? profile.albumArtResolution : kDefaultAlbumArtSize;
  if (const TranscodeAudioVideoProfile* target = FirstArtPhotoTarget(profile)) {
    if (!target->target.containers.empty()) conversion.format = target->target.containers.front();
    conversion.chroma = ArtTargetChroma(*target);
  }
  return conversion;
}

ArtConversion IconConversion(const ClientProfile& profile) {
  ArtConversion conversion;
  conversion.size = profile.iconResolution.isValid() ? profile.iconResolution : kDefaultIconSize;
  if (const TranscodeAudioVideoProfile* target = FirstArtPhotoTarget(profile))
    conversion.chroma = ArtTargetChroma(*target);
  return conversion;
}

std::string AlbumArtProfileName(const ClientProfile& profile, const ArtConversion& conversion) {
  return profile.albumArtPN.empty() ? ImageDlnaProfile("jpeg", conversion.size) : profile.albumArtPN;
}

}  // namespace

std::string LocalizeServerUrl(const ServerConnection& server, const Resolution& size, const std::string& format,
                              int32_t chroma, const std::string& sourceUrl) {
  ArtSource art;
  PrepareArtSource(server, sourceUrl, art);
  return ArtConversionUrl(art, size, format, chroma);
}

std::string MakeAlbumArtResource(const ClientProfile& profile, const TarnContainer* container, const TarnItem& item,
                                 std::string& dlnaProfile) {
  const ArtConversion conversion = AlbumArtConversion(profile);
  std::string url = ConvertedArtUrl(container, item, conversion);
  if (!url.empty()) dlnaProfile = AlbumArtProfileName(profile, conversion);
  return url;
}

std::string MakeIconResource(const ClientProfile& profile, const TarnContainer* container, const TarnItem& item) {
  return ConvertedArtUrl(container, item, IconConversion(profile));
}

namespace {

ListingArt::Conversion ListingArtConversion(const ArtConversion& conversion) {
  PhotoTranscodeUrlParts parts = PhotoTranscodeUrlAround(conversion.size, conversion.format, conversion.chroma);
  return {conversion.size, conversion.format, conversion.chroma, std::move(parts.beforeUrl),
          std::move(parts.afterUrl)};
}

// The conversion URL of an encoded source, written into `url`: the
// converter's base, the query texts around the source, and the converter's
// token when it has one.
void ConversionUrlAround(std::string_view base, const ListingArt::Conversion& conversion,
                         std::string_view encodedSource, const std::string& token, std::string& url) {
  url.clear();
  url.reserve(base.size() + conversion.beforeSource.size() + encodedSource.size() + conversion.afterSource.size());
  url.append(base).append(conversion.beforeSource).append(encodedSource).append(conversion.afterSource);
  if (!token.empty()) url = ArtUrlWithToken(url, token);
}

}  // namespace

ListingArt::ListingArt(const ClientProfile& profile)
    : icon_(ListingArtConversion(IconConversion(profile))),
      albumArt_(ListingArtConversion(AlbumArtConversion(profile))),
      albumArtProfile_(AlbumArtProfileName(profile, AlbumArtConversion(profile))) {}

ItemArtUrls ListingArt::urlsFor(const TarnContainer* container, const TarnItem& item) const {
  ItemArtUrls urls;
  urlsFor(container, item, urls);
  return urls;
}

void ListingArt::urlsFor(const TarnContainer* container, const TarnItem& item, ItemArtUrls& urls) const {
  urls.icon.clear();
  urls.albumArt.clear();
  urls.albumArtProfile.clear();
  // Read into the calling thread's texts, which keep their room from item
  // to item: only the source URL made from it is needed, and that only
  // within this call.
  thread_local std::string picture;
  thread_local std::string joined;
  thread_local std::string sourceUrl;
  const std::string* art = ArtUrlForItemIn(container, item, picture, joined);
  if (art == nullptr || art->empty()) return;
  ServerConnection read;
  const ServerConnection& server = ItemServerRecord(item, read);  // the source may point at it
  item.absoluteUrlInto(*art, false, sourceUrl);
  ArtSource source;
  PrepareArtSource(server, sourceUrl, source);
  const ServerConnection& converter = *source.converter;
  const std::string_view base = ArtConverterBase(converter);
  // Encoded once, on the stack unless it is long, for both URLs.
  std::array<char, 1024> room;
  std::string large;
  const std::string_view encoded = source.encode(room, large);
  urls.albumArtProfile = albumArtProfile_;
  // Without a source the query leaves the url out: written in full then.
  if (encoded.empty()) {
    urls.icon = ArtConversionUrl(source, icon_.size, icon_.format, icon_.chroma);
    urls.albumArt = ArtConversionUrl(source, albumArt_.size, albumArt_.format, albumArt_.chroma);
    return;
  }
  ConversionUrlAround(base, icon_, encoded, converter.accessToken, urls.icon);
  ConversionUrlAround(base, albumArt_, encoded, converter.accessToken, urls.albumArt);
}

ItemArtUrls MakeItemArtResources(const ClientProfile& profile, const TarnContainer* container, const TarnItem& item) {
  return ListingArt(profile).urlsFor(container, item);
}

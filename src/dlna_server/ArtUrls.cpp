#include "dlna_server/ArtUrls.h"

#include <memory>
#include <optional>
#include <string>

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

// Sets `rewritten` to `sourceUrl` with host 127.0.0.1 and port 32400 when
// its host is that of `baseUrl`, and returns it; otherwise (or when it does
// not parse) returns `sourceUrl`, unchanged and not copied.
const std::string& ArtSourceThroughLoopback(const std::string& sourceUrl, const std::string& baseUrl,
                                            std::string& rewritten) {
  // The common case, plain URLs, without the parser (same result).
  const std::optional<PlainHttpUrl> plainSource = SplitPlainHttpUrl(sourceUrl);
  const PlainArtBase& plainBase = SplitArtBase(baseUrl);
  if (plainSource && plainBase.plain) {
    if (plainSource->host != plainBase.host) return sourceUrl;
    rewritten.assign(plainSource->scheme);
    rewritten.append("://").append(kArtLoopbackHost).append(1, ':').append(std::to_string(kArtLoopbackPort));
    return rewritten.append(plainSource->pathAndQuery);
  }
  Url source(sourceUrl);
  const Url base(baseUrl);
  if (!source.valid() || !base.valid()) return sourceUrl;
  const std::string host = source.GetPart(UrlPart::Host);
  if (host.empty() || host != base.GetPart(UrlPart::Host)) return sourceUrl;
  source.SetPart(UrlPart::Host, kArtLoopbackHost);
  source.SetPort(kArtLoopbackPort);
  return rewritten = source.GetPart(UrlPart::Whole);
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

std::string ArtUrlForItem(const TarnContainer* container, const TarnItem& item) {
  std::string picture;
  // An empty key is no picture: joined, it would name the listing itself.
  if (!item.getThumb(picture) || picture.empty()) {
    picture.clear();
    if (item.itemType() == ItemType::Track && container) container->get("thumb", picture);
    if (picture.empty()) item.get("art", picture);
    if (picture.empty()) return std::string();
  }
  return JoinUrl(item.containerKey(), picture);
}

namespace {

// A picture ready for conversion: the server that converts it and the source
// URL as that server fetches it (LocalizeServerUrl's first steps, which do
// not depend on the size asked for), encoded for a query.
struct ArtSource {
  const ServerConnection* converter = nullptr;
  std::string encodedUrl;
};

ArtSource PrepareArtSource(const ServerConnection& server, const std::string& sourceUrl) {
  const bool convertedLocally =
      server.machineIdentifier == kOnlineServerIdentifier || IsLocalServer(server.machineIdentifier);
  ArtSource art{convertedLocally ? &GetLocalServer() : &server, {}};
  // The source URL is copied only when it changes.
  std::string rewritten;
  const std::string* url = &sourceUrl;
  if (art.converter->machineIdentifier != server.machineIdentifier) {
    // The local main server fetches a picture of another record: it needs
    // that record's token, which must not reach any other host.
    if (!server.accessToken.empty() && SameHttpOrigin(sourceUrl, ArtReachableBaseUrl(server))) {
      rewritten = ArtUrlWithToken(sourceUrl, server.accessToken);
      url = &rewritten;
    }
  } else {
    url = &ArtSourceThroughLoopback(sourceUrl, art.converter->url, rewritten);
  }
  art.encodedUrl = UrlEncode(*url);
  return art;
}

std::string ArtConversionUrl(const ArtSource& art, const Resolution& size, const std::string& format,
                             int32_t chroma) {
  const ServerConnection& converter = *art.converter;
  // The base URL joined with the path, which starts with '/', at one '/'.
  std::string url;
  url.reserve(converter.url.size() + art.encodedUrl.size() + 96);
  url.append(converter.url);
  if (url.ends_with('/')) url.pop_back();
  AppendPhotoTranscodeUrlEncoded(url, size, format, art.encodedUrl, chroma);
  if (!converter.accessToken.empty()) url = ArtUrlWithToken(url, converter.accessToken);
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
  return ArtConversionUrl(PrepareArtSource(server, sourceUrl), size, format, chroma);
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

ItemArtUrls MakeItemArtResources(const ClientProfile& profile, const TarnContainer* container, const TarnItem& item) {
  ItemArtUrls urls;
  const std::string art = ArtUrlForItem(container, item);
  if (art.empty()) return urls;
  ServerConnection read;
  const ServerConnection& server = ItemServerRecord(item, read);  // the source may point at it
  const ArtSource source = PrepareArtSource(server, item.absoluteUrl(art, false));
  const ArtConversion icon = IconConversion(profile);
  urls.icon = ArtConversionUrl(source, icon.size, icon.format, icon.chroma);
  const ArtConversion albumArt = AlbumArtConversion(profile);
  urls.albumArt = ArtConversionUrl(source, albumArt.size, albumArt.format, albumArt.chroma);
  urls.albumArtProfile = AlbumArtProfileName(profile, albumArt);
  return urls;
}

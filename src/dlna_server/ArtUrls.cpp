#include "dlna_server/ArtUrls.h"

#include <memory>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/TranscodeAudioVideoProfile.h"
#include "dlna_server/ImageDlnaProfile.h"
#include "dlna_server/ItemServer.h"
#include "foundation/media/Resolution.h"
#include "foundation/text/StringUtils.h"
#include "foundation/url/HttpOrigin.h"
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

// `sourceUrl` with host 127.0.0.1 and port 32400 when its host is that of
// `baseUrl`; otherwise (or when it does not parse) unchanged.
std::string ArtSourceThroughLoopback(const std::string& sourceUrl, const std::string& baseUrl) {
  Url source(sourceUrl);
  const Url base(baseUrl);
  if (!source.valid() || !base.valid()) return sourceUrl;
  const std::string host = source.GetPart(UrlPart::Host);
  if (host.empty() || host != base.GetPart(UrlPart::Host)) return sourceUrl;
  source.SetPart(UrlPart::Host, kArtLoopbackHost);
  source.SetPort(kArtLoopbackPort);
  return source.GetPart(UrlPart::Whole);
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

std::string LocalizeServerUrl(const ServerConnection& server, const Resolution& size, const std::string& format,
                              int32_t chroma, const std::string& sourceUrl) {
  const bool convertedLocally =
      server.machineIdentifier == kOnlineServerIdentifier || IsLocalServer(server.machineIdentifier);
  const ServerConnection& converter = convertedLocally ? GetLocalServer() : server;

  std::string source = sourceUrl;
  if (converter.machineIdentifier != server.machineIdentifier) {
    // The local main server fetches a picture of another record: it needs
    // that record's token, which must not reach any other host.
    if (!server.accessToken.empty() && SameHttpOrigin(source, ArtReachableBaseUrl(server))) {
      source = ArtUrlWithToken(source, server.accessToken);
    }
  } else {
    source = ArtSourceThroughLoopback(source, converter.url);
  }

  const std::string path = PhotoTranscodeUrl(size, format, source, chroma);
  std::string url = converter.url;
  if (!url.ends_with('/')) url += '/';
  url.append(path, path.starts_with('/') ? 1 : 0);
  if (!converter.accessToken.empty()) url = ArtUrlWithToken(url, converter.accessToken);
  return url;
}

std::string MakeAlbumArtResource(const ClientProfile& profile, const TarnContainer* container, const TarnItem& item,
                                 std::string& dlnaProfile) {
  ArtConversion conversion;
  conversion.size = profile.albumArtResolution.isValid() ? profile.albumArtResolution : kDefaultAlbumArtSize;
  if (const TranscodeAudioVideoProfile* target = FirstArtPhotoTarget(profile)) {
    if (!target->target.containers.empty()) conversion.format = target->target.containers.front();
    conversion.chroma = ArtTargetChroma(*target);
  }
  std::string url = ConvertedArtUrl(container, item, conversion);
  if (!url.empty()) {
    dlnaProfile = profile.albumArtPN.empty() ? ImageDlnaProfile("jpeg", conversion.size) : profile.albumArtPN;
  }
  return url;
}

std::string MakeIconResource(const ClientProfile& profile, const TarnContainer* container, const TarnItem& item) {
  ArtConversion conversion;
  conversion.size = profile.iconResolution.isValid() ? profile.iconResolution : kDefaultIconSize;
  if (const TranscodeAudioVideoProfile* target = FirstArtPhotoTarget(profile))
    conversion.chroma = ArtTargetChroma(*target);
  return ConvertedArtUrl(container, item, conversion);
}

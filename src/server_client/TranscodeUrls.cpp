#include "server_client/TranscodeUrls.h"

#include <charconv>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "foundation/media/MediaFormatNames.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/media/Resolution.h"
#include "foundation/url/QueryString.h"
#include "foundation/url/Url.h"
#include "server_client/ReadServerConnection.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnItem.h"

namespace {

using Parameters = std::map<std::string, std::string>;

constexpr int32_t kClientTimeoutSeconds = 60;

std::string WithQuery(const char* path, const Parameters& parameters) {
  return path + BuildQueryString(parameters, true, true);
}

const char* Flag(bool value) { return value ? "1" : "0"; }

std::string SessionUrl(const char* path, const std::string& session) {
  return WithQuery(path, {{"session", session}});
}

// The "path" parameter: the item's key, absolute or joined to the key of
// the container it came from. False when the item has no key.
bool TranscodePath(const TarnItem& item, bool absolute, std::string& path) {
  std::string key;
  if (!item.get("key", key)) return false;
  path = absolute ? item.absoluteUrl(key, false) : JoinUrl(item.containerKey(), key);
  return true;
}

}  // namespace

std::string TarnItem::absoluteUrl(const std::string& path, bool withToken) const {
  std::string url;
  absoluteUrlInto(path, withToken, url);
  return url;
}

void TarnItem::absoluteUrlInto(const std::string& path, bool withToken, std::string& out) const {
  std::string joined;
  const std::string& url = JoinUrlInto(containerKey(), path, joined);
  const TarnClient* client = client_.get();
  // An item of another server (a server entry of a listing) resolves
  // against that server, whoever fetched it.
  std::shared_ptr<TarnClient> serverClient;
  ServerConnection connection;
  if (ReadServerConnection(*this, connection)) {
    serverClient = TarnClient::Create(std::move(connection), nullptr, kClientTimeoutSeconds);
    client = serverClient.get();
  }
  // A synthetic item has no server to resolve against.
  if (!client) {
    out.assign(url);
    return;
  }
  client->urlForKeyInto(url, withToken, out);
}

std::string TarnItem::identityQuery() const {
  switch (itemType_) {
    case ItemType::Movie:
    case ItemType::Episode:
    case ItemType::Clip:
    case ItemType::Video:
      break;
    default:
      return std::string();
  }
  Parameters parameters;
  for (const char* name : {"guid", "ratingKey", "url", "key", "duration"}) {
    std::string value;
    if (get(name, value)) parameters[name] = std::move(value);
  }
  parameters["containerKey"] = containerKey();
  return BuildQueryString(parameters, true, true);
}

std::string TarnItem::videoTranscodeUrl(const std::string& session, const MediaSettings& settings, int32_t offset,
                                        bool absolute) const {
  std::string path;
  if (!TranscodePath(*this, absolute, path)) return std::string();
  Parameters parameters = {
      {"path", path},
      {"session", session},
      {"directPlay", "0"},
      {"directStream", Flag(settings.directStream)},
      {"directStreamAudio", Flag(settings.directStreamAudio)},
  };
  if (settings.videoQuality != MediaSettings::kQualityNotSet) {
    parameters["videoQuality"] = std::to_string(settings.videoQuality);
  }
  if (settings.videoResolution.isValid()) parameters["videoResolution"] = settings.videoResolution.toString();
  if (settings.audioChannelCount > 0) parameters["audioChannelCount"] = std::to_string(settings.audioChannelCount);
  if (settings.videoBitrate != MediaSettings::kUnlimitedBitrate) {
    parameters["videoBitrate"] = std::to_string(settings.videoBitrate);
  }
  // Sent also at their defaults of 100, unlike in the settings' own element.
  if (settings.subtitleSize > 0) parameters["subtitleSize"] = std::to_string(settings.subtitleSize);
  if (settings.audioBoost > 0) parameters["audioBoost"] = std::to_string(settings.audioBoost);
  if (offset > 0) parameters["offset"] = std::to_string(offset);
  return WithQuery("/video/:/transcode/universal/start", parameters);
}

std::string TarnItem::musicTranscodeUrl(const std::string& session, const MediaSettings& settings, int32_t offset,
                                        bool absolute) const {
  std::string path;
  if (!TranscodePath(*this, absolute, path)) return std::string();
  Parameters parameters = {
      {"path", path},
      {"session", session},
      {"directPlay", "0"},
      {"directStreamAudio", Flag(settings.directStreamAudio)},
  };
  if (settings.musicBitrate != MediaSettings::kUnlimitedBitrate) {
    parameters["musicBitrate"] = std::to_string(settings.musicBitrate);
  }
  if (offset > 0) parameters["offset"] = std::to_string(offset);
  return WithQuery("/music/:/transcode/universal/start", parameters);
}

std::string TranscodeStopUrl(const std::string& session) {
  return SessionUrl("/video/:/transcode/universal/stop", session);
}

std::string TranscodePingUrl(const std::string& session) {
  return SessionUrl("/video/:/transcode/universal/ping", session);
}

std::string PhotoTranscodeUrl(const Resolution& size, const std::string& format, const std::string& url,
                              int32_t chromaSubsampling) {
  return PhotoTranscodeUrlEncoded(size, format, UrlEncode(url), chromaSubsampling);
}

std::string PhotoTranscodeUrlEncoded(const Resolution& size, const std::string& format, std::string_view encodedUrl,
                                     int32_t chromaSubsampling) {
  std::string query;
  AppendPhotoTranscodeUrlEncoded(query, size, format, encodedUrl, chromaSubsampling);
  return query;
}

namespace {

// AppendPhotoTranscodeUrlEncoded with the format already normalised and
// encoded; `urlAt` receives where the url's value starts in `query` (it is
// left alone when the url is empty and so left out).
void AppendPhotoTranscodeQuery(std::string& query, const Resolution& size, std::string_view encodedFormat,
                               std::string_view encodedUrl, int32_t chromaSubsampling, std::size_t& urlAt) {
  // Already encoded: ':' is "%3A".
  const char* chroma = nullptr;
  switch (chromaSubsampling) {
    case kChromaSubsampling411:
      chroma = "4%3A1%3A1";
      break;
    case kChromaSubsampling420:
      chroma = "4%3A2%3A0";
      break;
    case kChromaSubsampling422:
      chroma = "4%3A2%3A2";
      break;
    default:
      // Full resolution (and any unknown code) leaves the choice to the
      // transcoder.
      break;
  }
  // Written as BuildQueryString writes the map of these parameters (names in
  // byte order, empty values left out, every value encoded), without the
  // map: every picture of a long listing asks for two of these.
  constexpr std::string_view kPhotoTranscodePath = "/photo/:/transcode";
  query.reserve(query.size() + kPhotoTranscodePath.size() + 64 + encodedUrl.size());
  query.append(kPhotoTranscodePath);
  bool first = true;
  const auto addEncoded = [&query, &first](std::string_view name, std::string_view encoded) {
    if (encoded.empty()) return;
    query.push_back(first ? '?' : '&');
    first = false;
    query.append(name).append(1, '=').append(encoded);
  };
  // A decimal number is digits and perhaps '-', which encoding keeps as they are.
  const auto addNumber = [&addEncoded](std::string_view name, int32_t value) {
    char digits[16];
    const char* end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    addEncoded(name, std::string_view(digits, static_cast<std::size_t>(end - digits)));
  };
  if (chroma != nullptr) addEncoded("chromaSubsampling", chroma);
  addEncoded("format", encodedFormat);
  addNumber("height", size.height);
  addEncoded("url", encodedUrl);
  if (!encodedUrl.empty()) urlAt = query.size() - encodedUrl.size();
  addNumber("width", size.width);
}

}  // namespace

void AppendPhotoTranscodeUrlEncoded(std::string& query, const Resolution& size, const std::string& format,
                                    std::string_view encodedUrl, int32_t chromaSubsampling) {
  std::size_t urlAt = 0;
  AppendPhotoTranscodeQuery(query, size, UrlEncode(NormalizeContainerName(format)), encodedUrl, chromaSubsampling,
                            urlAt);
}

PhotoTranscodeUrlParts PhotoTranscodeUrlAround(const Resolution& size, const std::string& format,
                                               int32_t chromaSubsampling) {
  // Written around a stand-in for the source, which is then cut out: what
  // comes before and after a url that is there does not depend on it.
  constexpr std::string_view kStandIn = "-";
  std::string query;
  std::size_t urlAt = 0;
  AppendPhotoTranscodeQuery(query, size, UrlEncode(NormalizeContainerName(format)), kStandIn, chromaSubsampling,
                            urlAt);
  return {query.substr(0, urlAt), query.substr(urlAt + kStandIn.size())};
}

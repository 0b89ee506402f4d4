/*
 * Turns one request into a reply value. ApiRouter::route parses the target, checks the token and
 * the method, and routeGet then picks a handler from the path components. Handlers look items up
 * in the library and return an XML document, a file to send, or the argument list of a conversion
 * command together with its content type; no conversion is run here. Most requests only read, but
 * timeline reports playback to the library, and ping and stop act on the transcode sessions.
 */
#include "sample_main_server/ApiRouter.h"

#include <charconv>
#include <ctime>

#include "sample_main_server/AccessToken.h"
#include "sample_main_server/Library.h"
#include "sample_main_server/TranscodeCommands.h"
#include "sample_main_server/TranscodeSessions.h"
#include "sample_main_server/UrlText.h"

namespace {

// These three names are looked up in the query; the same values sent as headers arrive in fields
// of ApiRequest.
constexpr const char* kTokenName = "X-Tarn-Token";
constexpr const char* kStartName = "X-Tarn-Container-Start";
constexpr const char* kSizeName = "X-Tarn-Container-Size";
constexpr std::size_t kMaxMetadataKeys = 1000;

// The whole text must be one number within min and max, both included. std::from_chars takes no
// leading '+', so one is removed first: "+5" gives 5, while "5x", "+", an empty text and a number
// too big for long long give none.
std::optional<long long> ParseInteger(std::string_view text, long long min, long long max) {
  long long value = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::optional<std::string> Parameter(const std::map<std::string, std::string>& query, const std::string& name) {
  const auto found = query.find(name);
  if (found == query.end()) return std::nullopt;
  return found->second;
}

// The parameter as a number within bounds; `fallback` when absent; none when present but not usable.
std::optional<long long> NumberParameter(const std::map<std::string, std::string>& query, const std::string& name,
                                         long long min, long long max, long long fallback) {
  const auto text = Parameter(query, name);
  // An empty value counts as absent, so "offset=" gives the fallback. The fallback is not held
  // against the bounds, which lets callers pick one outside them to mean "not given".
  if (!text || text->empty()) return fallback;
  return ParseInteger(*text, min, max);
}

DocumentReply Error(int status, std::string_view reason) {
  return DocumentReply{status, ErrorResponse(status, reason).document()};
}

DocumentReply Document(const XmlElement& root) { return DocumentReply{200, root.document()}; }

// The upper bound fits an int, so the cast loses nothing. Zero, negative numbers and other text
// give none; section numbers in routeGet go through the same check.
std::optional<int> RatingKey(std::string_view text) {
  const auto key = ParseInteger(text, 1, 999999999);
  if (!key) return std::nullopt;
  return static_cast<int>(*key);
}

// The path of a URL naming this server ("/..." or "http://<loopback>[:port]/..."); none otherwise.
std::optional<std::string> LocalPath(const std::string& url) {
  // A missing '?' makes find return npos, and substr then keeps the whole text.
  if (!url.empty() && url.front() == '/') return url.substr(0, url.find('?'));
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (url.compare(0, scheme.size(), scheme) != 0) continue;
    const std::size_t slash = url.find('/', scheme.size());
    std::string host =
        url.substr(scheme.size(), slash == std::string::npos ? std::string::npos : slash - scheme.size());
    if (host.empty()) return std::nullopt;
    // An IPv6 literal has colons of its own, so its end is the bracket and not the first colon:
    // "[::1]:8080" gives "::1", while "localhost:8080" is cut at the colon to "localhost".
    if (host.front() == '[') {
      host = host.substr(1, host.find(']') - 1);
    } else {
      host = host.substr(0, host.find(':'));
    }
    // The port is not compared. Only the path is used afterwards, to find the item in the library,
    // so a URL on another host is refused instead of being matched by its path alone.
    if (host != "127.0.0.1" && host != "localhost" && host != "::1") return std::nullopt;
    if (slash == std::string::npos) return std::string("/");
    const std::string path = url.substr(slash);
    auto decoded = PercentDecode(path.substr(0, path.find('?')), false);
    if (!decoded) return std::nullopt;
    return decoded;
  }
  return std::nullopt;
}

// The item that a transcode request's "path" names ("/library/metadata/<key>").
const LibraryNode* ItemForPath(const Library& library, const std::map<std::string, std::string>& query) {
  const auto path = Parameter(query, "path");
  if (!path) return nullptr;
  const auto local = LocalPath(*path);
  if (!local) return nullptr;
  const std::vector<std::string> components = PathComponents(*local);
  // Exactly three components are accepted, so "/library/metadata/12/children" names no item here.
  if (components.size() != 3 || components[0] != "library" || components[1] != "metadata") return nullptr;
  const auto key = RatingKey(components[2]);
  return key ? library.node(*key) : nullptr;
}

// One to 128 letters, digits, '-', '_' or '.'. sessionCommand writes the id to the log without
// Printable and relies on this check to keep line breaks and control characters out.
bool IsUsableSessionId(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (const char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.';
    if (!plain) return false;
  }
  return true;
}

// Text from a request, fit for a log line: printable ASCII only, at most `limit` characters.
std::string Printable(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char c : text.substr(0, limit)) out += (c >= ' ' && c <= '~') ? c : '?';
  return out;
}

std::string FormatSeconds(long long milliseconds) {
  char text[32];
  // Tenths are cut off, not rounded: 83456 gives "83.4 s". The value must not be negative, or the
  // remainder would bring a second minus sign.
  std::snprintf(text, sizeof(text), "%lld.%01lld s", milliseconds / 1000, (milliseconds % 1000) / 100);
  return text;
}

}  // namespace

// Cuts the container's children to the requested page and sets the counts. A missing or unusable
// start means 0, and a missing or unusable size means all the rest; when neither is usable the
// children stay as they are and only "size" is set.
void PageContainer(XmlElement& container, const std::optional<std::string>& start,
                   const std::optional<std::string>& size) {
  std::vector<XmlElement>& children = container.children();
  const std::size_t total = children.size();
  const auto first = start ? ParseInteger(*start, 0, 1LL << 40) : std::nullopt;
  const auto count = size ? ParseInteger(*size, 0, 1LL << 40) : std::nullopt;
  if (first || count) {
    // Both values are clamped to what exists. With 10 children, start 8 and size 5 give from 8 and
    // length 2, so totalSize is 10, offset 8 and size 2. A start of 20 gives from 10 and an empty
    // page, not an error.
    const std::size_t from = std::min<std::size_t>(first ? static_cast<std::size_t>(*first) : 0, total);
    const std::size_t length = std::min<std::size_t>(count ? static_cast<std::size_t>(*count) : total, total - from);
    // The elements are moved into a separate vector first, because `children` refers to the
    // container's own vector, which the next statement replaces. `total` was taken earlier for the
    // same reason.
    std::vector<XmlElement> page(
        std::make_move_iterator(children.begin() + static_cast<std::ptrdiff_t>(from)),
        std::make_move_iterator(children.begin() + static_cast<std::ptrdiff_t>(from + length)));
    children = std::move(page);
    container.set("totalSize", static_cast<std::uint64_t>(total)).set("offset", static_cast<std::uint64_t>(from));
  }
  container.set("size", static_cast<std::uint64_t>(children.size()));
}

// `log` may be null; handlers that write to it must test for that first.
ApiRouter::ApiRouter(Library& library, TranscodeSessions& sessions, ApiSettings settings, std::ostream* log)
    : library_(library), sessions_(sessions), settings_(std::move(settings)), log_(log) {}

bool ApiRouter::authorised(const ApiRequest& request, const std::map<std::string, std::string>& query) const {
  // Either place is enough: a wrong token in the header does not rule out a right one in the
  // query.
  if (request.token && TokensEqual(settings_.token, *request.token)) return true;
  const auto fromQuery = query.find(kTokenName);
  return fromQuery != query.end() && TokensEqual(settings_.token, fromQuery->second);
}

ApiReply ApiRouter::route(const ApiRequest& request, Clock::time_point now) {
  // The target has to be parsed before the token check, since the token may be in its query. The
  // token comes before the method, so a POST without a token is answered 401, not 405.
  const auto target = ParseRequestTarget(request.target);
  if (!target) return Error(400, "Bad Request");
  if (!authorised(request, target->query)) return Error(401, "Unauthorized");
  if (request.method != "GET" && request.method != "HEAD") return Error(405, "Method Not Allowed");
  return routeGet(PathComponents(target->path), target->query, request, now);
}

ApiReply ApiRouter::routeGet(const std::vector<std::string>& path, const std::map<std::string, std::string>& query,
                             const ApiRequest& request, Clock::time_point now) {
  // Shared ending of the listing routes: no container becomes 404, anything else is paged and sent
  // as XML. Start and size are chosen separately, and for each the header wins over the query
  // parameter.
  const auto paged = [&](std::optional<XmlElement> container) -> ApiReply {
    if (!container) return Error(404, "Not Found");
    const auto start = request.containerStart ? request.containerStart : Parameter(query, kStartName);
    const auto size = request.containerSize ? request.containerSize : Parameter(query, kSizeName);
    PageContainer(*container, start, size);
    return Document(*container);
  };
  const std::size_t n = path.size();
  if (n == 0) return paged(RootContainer(settings_.identity));

  if (path[0] == "library") {
    if (n == 1) return paged(LibraryContainer());
    // path[1] exists here because a path of one component has already returned. Each route below
    // checks `n` before it reads further, and metadata and partFile count on the n >= 3 test for
    // their path[2].
    if (path[1] == "sections") {
      if (n == 2) return paged(SectionsContainer(library_));
      const auto section = RatingKey(path[2]);
      if (!section) return Error(404, "Not Found");
      if (n == 3) return paged(SectionContainer(library_, *section));
      if (n == 4) return paged(SectionListing(library_, *section, path[3], query));
      return Error(404, "Not Found");
    }
    if (path[1] == "metadata" && n >= 3) {
      const auto start = request.containerStart ? request.containerStart : Parameter(query, kStartName);
      const auto size = request.containerSize ? request.containerSize : Parameter(query, kSizeName);
      return metadata(path, start, size);
    }
    if (path[1] == "parts" && n >= 3) return partFile(path);
    return Error(404, "Not Found");
  }
  if (path[0] == ":") {
    if (n == 2 && path[1] == "timeline") return timeline(query, request);
    if (n == 3 && path[1] == "resources") {
      const std::string file = std::string(kResourcesFolder) + "/" + path[2];
      // A size of 0 is answered as not found, here and for parts, thumbs and the inputs of
      // conversions.
      if (library_.sizeOf(file) == 0) return Error(404, "Not Found");
      return FileReply{library_.pathOf(file), ContentTypeForFile(file)};
    }
    return Error(404, "Not Found");
  }
  if (n == 2 && path[0] == "channels" && path[1] == "recentlyViewed") return paged(EmptyContainer());

  // Conversions: "/video/:/transcode/universal/<command>", "/music/:/...", "/photo/:/transcode".
  if (n == 3 && path[0] == "photo" && path[1] == ":" && path[2] == "transcode") return photoTranscode(query);
  if (n == 5 && (path[0] == "video" || path[0] == "music") && path[1] == ":" && path[2] == "transcode" &&
      path[3] == "universal") {
    if (path[4] == "start") return path[0] == "video" ? videoStart(query) : musicStart(query);
    // Ping and stop act on the session id alone, so the video and music paths are interchangeable
    // for them. Any other command falls through to the 404 below.
    if (path[4] == "ping" || path[4] == "stop") return sessionCommand(path[4], query, now);
  }
  return Error(404, "Not Found");
}

ApiReply ApiRouter::metadata(const std::vector<std::string>& path, const std::optional<std::string>& start,
                              const std::optional<std::string>& size) {
  if (path.size() == 3) {
    std::vector<int> keys;
    std::string_view list = path[2];
    // Reads a comma-separated list, so "12,7" asks for two items. A trailing comma is accepted
    // because the loop ends on the empty rest, but an empty entry before a comma, as in ",12", is
    // a bad request.
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const auto key = RatingKey(list.substr(0, comma));
      if (!key) return Error(400, "Bad Request");
      keys.push_back(*key);
      if (keys.size() > kMaxMetadataKeys) return Error(400, "Bad Request");
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    XmlElement container = MetadataContainer(library_, keys);
    // One item found is enough for a 200; the 404 is for a list that yields nothing.
    if (container.children().empty()) return Error(404, "Not Found");
    PageContainer(container, start, size);
    return Document(container);
  }
  const auto key = RatingKey(path[2]);
  if (!key) return Error(404, "Not Found");
  if (path.size() == 4 && path[3] == "children") {
    auto container = ChildrenContainer(library_, *key);
    if (!container) return Error(404, "Not Found");
    PageContainer(*container, start, size);
    return Document(*container);
  }
  // A fifth component after "thumb" is accepted and ignored.
  if ((path.size() == 4 || path.size() == 5) && path[3] == "thumb") {
    const LibraryNode* node = library_.node(*key);
    if (node == nullptr || node->picture.empty() || library_.sizeOf(node->picture) == 0) return Error(404, "Not Found");
    return FileReply{library_.pathOf(node->picture), ContentTypeForFile(node->picture)};
  }
  return Error(404, "Not Found");
}

ApiReply ApiRouter::partFile(const std::vector<std::string>& path) {
  // "/library/parts/<key>/<stamp>/file.<extension>"; the key alone decides.
  const auto key = RatingKey(path[2]);
  // Each lookup passes a null on to the next, so one test below covers an unusable key, an unknown
  // item and an item without media.
  const LibraryNode* node = key ? library_.node(*key) : nullptr;
  const MediaFile* file = node != nullptr ? library_.mediaOf(*node) : nullptr;
  if (file == nullptr || library_.sizeOf(file->path) == 0) return Error(404, "Not Found");
  return FileReply{library_.pathOf(file->path), ContentTypeForFile(file->path)};
}

ApiReply ApiRouter::timeline(const std::map<std::string, std::string>& query, const ApiRequest& request) {
  const LibraryNode* node = nullptr;
  // "ratingKey" is tried first; "key", a path such as "/library/metadata/12", is used when the
  // former is absent, unusable or names no item.
  if (const auto key = Parameter(query, "ratingKey")) {
    if (const auto parsed = RatingKey(*key)) node = library_.node(*parsed);
  }
  if (node == nullptr) {
    if (const auto key = Parameter(query, "key")) {
      const std::vector<std::string> components = PathComponents(*key);
      if (components.size() == 3 && components[0] == "library" && components[1] == "metadata") {
        if (const auto parsed = RatingKey(components[2])) node = library_.node(*parsed);
      }
    }
  }
  const std::string state = Parameter(query, "state").value_or("");
  // Checked before the item, so an unknown state gets 400 even when the item is unknown too.
  if (state != "playing" && state != "paused" && state != "buffering" && state != "stopped") {
    return Error(400, "Bad Request");
  }
  // -1 stands for "not given". A missing or unusable time does not fail the request; it only skips
  // the playback report and the time in the log line.
  const auto time = NumberParameter(query, "time", 0, 1LL << 40, -1);
  if (node == nullptr) return Error(404, "Not Found");
  if (time && *time >= 0) library_.reportPlayback(node->ratingKey, *time, state == "stopped", std::time(nullptr));
  if (log_ != nullptr) {
    *log_ << "timeline: " << node->title << " " << state;
    if (time && *time >= 0) *log_ << " at " << FormatSeconds(*time);
    // The device name and client identifier are the client's own text, so they pass through
    // Printable before they reach the log.
    const std::string device = Parameter(query, "X-Tarn-Device-Name").value_or("");
    if (!device.empty()) *log_ << " on " << Printable(device, 60);
    if (request.clientIdentifier) *log_ << " (client " << Printable(*request.clientIdentifier, 40) << ")";
    *log_ << "\n" << std::flush;
  }
  return Document(EmptyContainer());
}

// Checks the whole request, then returns the session id and the command's arguments in a
// StreamReply. Nothing is started here.
ApiReply ApiRouter::videoStart(const std::map<std::string, std::string>& query) {
  if (!settings_.transcoding) return Error(503, "Service Unavailable");
  const std::string session = Parameter(query, "session").value_or("");
  if (!IsUsableSessionId(session)) return Error(400, "Bad Request");
  // Only streams: HTTP Live Streaming (playlists and segments) is not offered.
  if (Parameter(query, "protocol").value_or("http") != "http") return Error(400, "Bad Request");
  const LibraryNode* node = ItemForPath(library_, query);
  if (node == nullptr || (node->kind != NodeKind::kMovie && node->kind != NodeKind::kEpisode)) {
    return Error(404, "Not Found");
  }
  const MediaFile* file = library_.mediaOf(*node);
  if (file == nullptr || library_.sizeOf(file->path) == 0) return Error(404, "Not Found");

  VideoConversion conversion;
  conversion.input = library_.pathOf(file->path).string();
  conversion.file = file;
  // The fallbacks of bitrate (0), quality (-1) and channels (0) lie outside their bounds and so
  // mark "not given"; quality needs -1 because 0 is a valid value. A client cannot send the
  // markers itself: "videoBitrate=0" is below 64 and is refused.
  const auto offset = NumberParameter(query, "offset", 0, 86400, 0);
  const auto bitrate = NumberParameter(query, "videoBitrate", 64, 200000, 0);
  const auto quality = NumberParameter(query, "videoQuality", 0, 100, -1);
  const auto channels = NumberParameter(query, "audioChannelCount", 1, 8, 0);
  const auto directStream = NumberParameter(query, "directStream", 0, 1, 1);
  const auto directStreamAudio = NumberParameter(query, "directStreamAudio", 0, 1, 1);
  if (!offset || !bitrate || !quality || !channels || !directStream || !directStreamAudio) {
    return Error(400, "Bad Request");
  }
  if (const auto resolution = Parameter(query, "videoResolution"); resolution && !resolution->empty()) {
    const std::size_t cross = resolution->find_first_of("x:");
    const auto width = ParseInteger(std::string_view(*resolution).substr(0, cross), 16, 7680);
    // Without a separator, cross + 1 would wrap round to 0 and the width would be read again as
    // the height, hence the test. "1280x720" and "1280:720" both give 1280 and 720; "1280" alone
    // is a bad request.
    const auto height = cross == std::string::npos
                            ? std::nullopt
                            : ParseInteger(std::string_view(*resolution).substr(cross + 1), 16, 4320);
    if (!width || !height) return Error(400, "Bad Request");
    conversion.maxWidth = static_cast<int>(*width);
    conversion.maxHeight = static_cast<int>(*height);
  }
  const long long clipSeconds = library_.clipMilliseconds() / 1000;
  // An offset beyond the clip is brought back to its length in whole seconds: with a clip of 10500
  // ms, an offset of 3600 becomes 10.
  conversion.offsetSeconds = static_cast<int>(std::min<long long>(*offset, clipSeconds));
  conversion.videoBitrateKbps = static_cast<int>(*bitrate);
  conversion.videoQuality = static_cast<int>(*quality);
  conversion.audioChannels = static_cast<int>(*channels);
  conversion.directStream = *directStream != 0;
  conversion.directStreamAudio = *directStreamAudio != 0;
  // Asked last, so a faulty request is told what is wrong with it even while no session can start.
  if (!sessions_.canStart(session)) return Error(503, "Service Unavailable");
  return StreamReply{session, VideoConversionArguments(conversion), "video/mp2t", node->title};
}

ApiReply ApiRouter::musicStart(const std::map<std::string, std::string>& query) {
  if (!settings_.transcoding) return Error(503, "Service Unavailable");
  const std::string session = Parameter(query, "session").value_or("");
  if (!IsUsableSessionId(session)) return Error(400, "Bad Request");
  const LibraryNode* node = ItemForPath(library_, query);
  if (node == nullptr || node->kind != NodeKind::kTrack) return Error(404, "Not Found");
  const MediaFile* file = library_.mediaOf(*node);
  if (file == nullptr || library_.sizeOf(file->path) == 0) return Error(404, "Not Found");

  const auto offset = NumberParameter(query, "offset", 0, 86400, 0);
  // Unlike the video bitrate, the fallback here is a real value within the bounds, so a request
  // without one is converted at 192.
  const auto bitrate = NumberParameter(query, "musicBitrate", 32, 320, 192);
  const auto directStreamAudio = NumberParameter(query, "directStreamAudio", 0, 1, 1);
  if (!offset || !bitrate || !directStreamAudio) return Error(400, "Bad Request");
  MusicConversion conversion;
  conversion.input = library_.pathOf(file->path).string();
  conversion.file = file;
  conversion.offsetSeconds = static_cast<int>(std::min<long long>(*offset, library_.clipMilliseconds() / 1000));
  conversion.bitrateKbps = static_cast<int>(*bitrate);
  conversion.directStreamAudio = *directStreamAudio != 0;
  if (!sessions_.canStart(session)) return Error(503, "Service Unavailable");
  return StreamReply{session, MusicConversionArguments(conversion), "audio/mpeg", node->title};
}

ApiReply ApiRouter::sessionCommand(const std::string& command, const std::map<std::string, std::string>& query,
                                   Clock::time_point now) {
  const std::string session = Parameter(query, "session").value_or("");
  if (!IsUsableSessionId(session)) return Error(400, "Bad Request");
  // Anything but "ping" stops the session. routeGet lets only "ping" and "stop" through, so a
  // further command would need its own case here.
  const bool known = command == "ping" ? sessions_.ping(session, now) : sessions_.stop(session);
  if (!known) return Error(404, "Not Found");
  if (command == "stop" && log_ != nullptr) *log_ << "transcode: session " << session << " stopped\n" << std::flush;
  return Document(EmptyContainer());
}

// Maps the path of a picture URL to a path inside the library, in the form sizeOf and pathOf take.
// It knows resources, item thumbs and picture parts; anything else gives none. The caller still
// has to check the size, which only the resource case does here.
std::optional<std::string> ApiRouter::pictureForPath(const std::string& path) const {
  const std::vector<std::string> components = PathComponents(path);
  const std::size_t n = components.size();
  if (n == 3 && components[0] == ":" && components[1] == "resources") {
    const std::string file = std::string(kResourcesFolder) + "/" + components[2];
    if (library_.sizeOf(file) > 0) return file;
    return std::nullopt;
  }
  if (n < 3 || components[0] != "library") return std::nullopt;
  const auto key = RatingKey(components[2]);
  const LibraryNode* node = key ? library_.node(*key) : nullptr;
  if (node == nullptr) return std::nullopt;
  if (components[1] == "metadata" && n >= 4 && components[3] == "thumb" && !node->picture.empty()) {
    return node->picture;
  }
  if (components[1] == "parts") {
    const MediaFile* file = library_.mediaOf(*node);
    // Only parts made as JPEG or PNG count as pictures, so the part of a film or a track gives
    // none.
    if (file != nullptr && (file->recipe == MediaRecipe::kJpeg || file->recipe == MediaRecipe::kPng)) return file->path;
  }
  return std::nullopt;
}

ApiReply ApiRouter::photoTranscode(const std::map<std::string, std::string>& query) {
  if (!settings_.transcoding) return Error(503, "Service Unavailable");
  const auto url = Parameter(query, "url");
  const auto path = url ? LocalPath(*url) : std::nullopt;
  // A missing URL or one on another host is a bad request; a local path without a picture is a 404
  // below.
  if (!path) return Error(400, "Bad Request");
  const auto picture = pictureForPath(*path);
  if (!picture || library_.sizeOf(*picture) == 0) return Error(404, "Not Found");

  // 0 is both the fallback and an allowed value, so "width=0" and no width at all reach the
  // conversion alike.
  const auto width = NumberParameter(query, "width", 0, 8192, 0);
  const auto height = NumberParameter(query, "height", 0, 8192, 0);
  const std::string format = Parameter(query, "format").value_or("jpeg");
  const std::string chroma = Parameter(query, "chromaSubsampling").value_or("");
  if (!width || !height) return Error(400, "Bad Request");
  if (format != "jpeg" && format != "jpg" && format != "png") return Error(400, "Bad Request");
  if (!chroma.empty() && chroma != "4:1:1" && chroma != "4:2:0" && chroma != "4:2:2" && chroma != "4:4:4") {
    return Error(400, "Bad Request");
  }
  PictureConversion conversion;
  conversion.input = library_.pathOf(*picture).string();
  conversion.width = static_cast<int>(*width);
  conversion.height = static_cast<int>(*height);
  conversion.png = format == "png";
  // "4:4:4" is handed on as an empty string, the same as when the parameter is missing.
  conversion.chromaSubsampling = chroma == "4:4:4" ? std::string() : chroma;
  return PictureReply{PictureConversionArguments(conversion), conversion.png ? "image/png" : "image/jpeg"};
}

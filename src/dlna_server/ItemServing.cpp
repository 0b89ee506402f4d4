// TarnMediaConnectDelegate::ProcessObjectRequest: one part of one item,
// fetched from its main server directly, through a conversion session there
// or as a converted photo, and answered with the DLNA headers a renderer
// needs to seek in it.
#include "dlna_server/TarnMediaConnectDelegate.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/TranscodeAudioVideoProfile.h"
#include "dlna_server/ArtUrls.h"
#include "dlna_server/ContainerHttpHeaders.h"
#include "dlna_server/DecisionCacheKey.h"
#include "dlna_server/DlnaDecisionOptions.h"
#include "dlna_server/ItemServer.h"
#include "dlna_server/MainServerForward.h"
#include "dlna_server/MainServerOrigins.h"
#include "dlna_server/RequestHelpers.h"
#include "dlna_server/RequestRanges.h"
#include "dlna_server/ResourceElements.h"
#include "dlna_server/ResponseBodyChain.h"
#include "dlna_server/ShouldSendTimelines.h"
#include "dlna_server/TarnToDlnaConverter.h"
#include "dlna_server/TranscodeSizeEstimator.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/media/MediaFormatNames.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/media/Resolution.h"
#include "foundation/text/StringUtils.h"
#include "kit/NPT_HttpEntity.h"
#include "kit/PLT_HttpRequestContext.h"
#include "media_decisions/AudioVideoProfile.h"
#include "media_decisions/BitrateRules.h"
#include "media_decisions/MediaDecision.h"
#include "media_decisions/MediaItemDecisionInfo.h"
#include "media_decisions/MediaPartDecisionInfo.h"
#include "media_decisions/MetadataItemDecisionInfo.h"
#include "server_client/ServerConnection.h"
#include "server_client/TarnClient.h"
#include "server_client/TarnContainer.h"
#include "server_client/TarnItem.h"
#include "server_client/TarnMedia.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"
#include "server_client/TimelineClient.h"
#include "server_client/TimelineQueue.h"

namespace {

constexpr const char* kServingOperation = "ProcessObjectRequest";
constexpr int32_t kServingStreamingContext = 1;
constexpr int32_t kServingTimelineTimeoutMs = 7000;
// The last position of a made Content-Range whose length is not known.
constexpr unsigned long long kServingUnknownRangeEnd = 137438953472ULL;

// The last position a translated byte range may be answered with when the
// length is not known: the usual one, or the estimate's last byte when the
// estimate reaches further.
uint64_t UnknownLengthRangeEnd(uint64_t estimate) {
  return std::max<uint64_t>(kServingUnknownRangeEnd, estimate == 0 ? 0 : estimate - 1);
}

enum class ServedKind { kVideo, kTrack, kPhoto, kOther };

ServedKind ServedKindOf(const TarnItem& item) {
  switch (item.itemType()) {
    case ItemType::Movie:
    case ItemType::Episode:
    case ItemType::Clip:
    case ItemType::Video:
      return ServedKind::kVideo;
    case ItemType::Track:
      return ServedKind::kTrack;
    case ItemType::Photo:
      return ServedKind::kPhoto;
    default:
      return ServedKind::kOther;
  }
}

bool IsOnlineServer(const ServerConnection& server) { return server.machineIdentifier == kOnlineServerIdentifier; }

// A whole decimal text as an int32_t.
bool ParseServingInteger(const std::string& text, int32_t& out) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, out);
  return error == std::errc() && stop == end && !text.empty();
}

// The photo size the request's query asks for ("width" and "height", both
// above 0); an invalid resolution when it asks for none.
Resolution RequestedPhotoSize(const NPT_HttpRequest& request) {
  std::string width;
  std::string height;
  Resolution size;
  if (!GetQueryParameter(request.GetUrl(), "width", width) || !GetQueryParameter(request.GetUrl(), "height", height)) {
    return size;
  }
  Resolution asked;
  if (!ParseServingInteger(width, asked.width) || !ParseServingInteger(height, asked.height)) return size;
  // A side of 0 or less is no size at all: the query is ignored.
  return asked.isValid() ? asked : size;
}

// Milliseconds of the part, else of the item, in whole seconds.
int32_t ServingDuration(const TarnPart& part, const TarnItem& item) {
  int64_t milliseconds = 0;
  if (!part.get("duration", milliseconds) && !item.get("duration", milliseconds)) return 0;
  if (milliseconds <= 0) return 0;
  const int64_t seconds = milliseconds / 1000;
  return seconds > INT32_MAX ? INT32_MAX : static_cast<int32_t>(seconds);
}

// A decision's bitrate, 0 when it has none.
int32_t DecidedBitrate(const MediaStreamDecisionInfo& decision) {
  return decision.bitrate == MediaStreamDecisionInfo::kNotSet ? 0 : decision.bitrate;
}

int32_t IntegerAttribute(const PropertyContainer* object, std::string_view name) {
  int32_t value = 0;
  if (object) object->get(name, value);
  return value;
}

// The average bitrate in kbit/s of what is sent for a video or a track.
int32_t ServingBitrate(ServedKind kind, bool converted, const MediaPartDecisionInfo& partDecision,
                       const MediaInformation& information, const MediaSettings& settings) {
  if (kind == ServedKind::kTrack) {
    return converted ? settings.musicBitrate : IntegerAttribute(information.audioStream.get(), "bitrate");
  }
  const MediaStreamDecisionInfo* video = partDecision.videoDecision.get();
  const MediaStreamDecisionInfo* audio = partDecision.audioDecision.get();
  if (!video) return audio ? DecidedBitrate(*audio) : 0;
  if (converted && video->decision != MediaStreamDecisionInfo::kCopy) {
    std::string audioCodec;
    int32_t channels = 0;
    int32_t samplingRate = 0;
    if (audio) {
      if (audio->target) audioCodec = audio->target->audioCodec;
      channels = audio->channels;
      samplingRate = audio->samplingRate;
    }
    return VideoBitrateForQuality(Resolution(video->width, video->height), settings.videoQuality) +
           AudioBitrateForQuality(audioCodec, channels, samplingRate, settings.videoQuality);
  }
  return IntegerAttribute(information.media.get(), "bitrate");
}

// True when the protocolInfo names the DLNA profile "HLS".
bool NamesHlsProfile(const PLT_ProtocolInfo& protocolInfo) {
  std::string_view extra = protocolInfo.GetExtra();
  while (!extra.empty()) {
    const size_t end = extra.find(';');
    if (extra.substr(0, end) == "DLNA.ORG_PN=HLS") return true;
    if (end == std::string_view::npos) break;
    extra.remove_prefix(end + 1);
  }
  return false;
}

// What is fetched for the request and how it is described to the client.
struct ServingPlan {
  std::string url;  // empty for items of other kinds: the forward then fails
  ResourceForm resource;
  bool converted = false;       // the part decision converts
  bool sessionStream = false;   // a video or music conversion: a session on the main server
  bool hls = false;             // the conversion is answered with an HLS playlist
  std::string session;
  ServerConnection sessionServer;
  uint64_t startOffset = 0;
  uint64_t size = 0;
  bool announceSize = false;
  // The size of the whole stream the body is part of: the part's, or the
  // estimate of a whole conversion; 0 when not known.
  uint64_t wholeSize = 0;
  int32_t duration = 0;
  int32_t bitrate = 0;
  int32_t timeStart = 0;
  bool answerTimeSeek = false;
  bool rangeTranslated = false;
  // A translated byte range that starts past the estimate and past any last
  // position a Content-Range of unknown length could name: answered 416
  // without starting a conversion.
  bool rangeUnsatisfiable = false;
};

// The inputs the plans are made from.
struct ServingInputs {
  const NPT_HttpRequest& request;
  const PLT_HttpRequestContext& context;
  const ClientProfile& profile;
  const std::shared_ptr<TarnContainer>& container;
  const std::shared_ptr<TarnItem>& item;
  const MediaSettings& settings;
  const MediaPartDecisionInfo& partDecision;
  const MediaInformation& partInformation;  // media, part and selected streams
  int partIndex;
};

bool PartKey(const ServingInputs& in, std::string& key) {
  if (in.partDecision.part && in.partDecision.part->get("key", key)) return true;
  Log::Printf(LogLevel::Error, "%s - part %d has no key attribute", kServingOperation, in.partIndex);
  return false;
}

// A video or track played as it is: the part's file.
bool PlanDirectPart(const ServingInputs& in, ServedKind kind, ServingPlan& plan) {
  std::string key;
  if (!PartKey(in, key)) return false;
  plan.url = in.item->absoluteUrl(key, true);
  uint64_t size = 0;
  if (in.partDecision.part->get("size", size)) {
    plan.size = size;
    plan.wholeSize = size;
    plan.announceSize = true;
  }
  MediaInformation full = in.partInformation;
  full.container = in.container;
  full.item = in.item;
  const std::string extension = PartExtension(*in.partDecision.part);
  plan.resource = kind == ServedKind::kVideo ? MakeVideoResource(in.profile, in.partDecision, full, extension, false)
                                             : MakeAudioResource(in.profile, in.partDecision, full, extension, false);
  return true;
}

// A video or track converted by its main server in a session named after the
// client: a byte range is translated into a start time, a time seek is kept.
// An HLS conversion is answered with a playlist, whose bytes are no part of
// the stream: a byte range is not translated and no estimate is announced.
void PlanConvertedPart(const ServingInputs& in, ServedKind kind, ServingPlan& plan) {
  if (kind == ServedKind::kVideo) {
    MediaInformation output = MediaInformationForPart(in.settings, in.partDecision);
    output.item = in.item;
    const std::string extension = output.part ? PartExtension(*output.part) : std::string();
    plan.resource = MakeVideoResource(in.profile, in.partDecision, output, extension, true);
  } else {
    const std::shared_ptr<MediaInformation> output = MakeTranscodedPart(in.settings, in.partDecision);
    output->item = in.item;
    const std::string extension = output->part ? PartExtension(*output->part) : std::string();
    plan.resource = MakeAudioResource(in.profile, in.partDecision, *output, extension, true);
  }
  plan.hls = NamesHlsProfile(plan.resource.protocolInfo);

  const TranscodeSizeEstimator estimate(plan.duration, plan.bitrate);
  plan.size = estimate.bytes;
  plan.wholeSize = estimate.bytes;
  plan.timeStart = ParseTimeSeekRange(in.request);
  plan.answerTimeSeek = plan.timeStart > 0;
  const bool ignoreRanges =
      plan.hls || (in.profile.settingFlags & ProfileSettingFlag::kIgnoreTranscodeByteRangeRequests) != 0;
  if (!ignoreRanges && plan.startOffset != 0 && plan.duration != 0 && plan.bitrate != 0 && plan.size != 0) {
    plan.timeStart = estimate.secondsForOffset(plan.startOffset);
    if (plan.timeStart >= plan.duration) plan.timeStart = plan.duration - 1;
    plan.size = plan.size > plan.startOffset ? plan.size - plan.startOffset : 0;
    Log::Printf(LogLevel::Debug, "Translated transcode byte range start %llu to an offset guesstimate of %d seconds",
                static_cast<unsigned long long>(plan.startOffset), plan.timeStart);
    plan.rangeTranslated = true;
    plan.rangeUnsatisfiable = plan.startOffset > UnknownLengthRangeEnd(estimate.bytes);
  } else if (plan.timeStart > 0) {
    plan.size = TranscodeSizeEstimator(plan.duration - plan.timeStart, plan.bitrate).bytes;
  }

  const MediaStreamDecisionInfo* leading =
      kind == ServedKind::kVideo ? in.partDecision.videoDecision.get() : in.partDecision.audioDecision.get();
  plan.announceSize = !plan.hls && plan.size != 0 && leading && leading->transcodeTarget &&
                      (leading->transcodeTarget->transcodeFlags & TranscodeFlag::kEstimateContentLength) != 0;

  plan.session = ClientKeyForRequest(in.context);
  std::string path = kind == ServedKind::kVideo
                         ? in.item->videoTranscodeUrl(plan.session, in.settings, plan.timeStart, false)
                         : in.item->musicTranscodeUrl(plan.session, in.settings, plan.timeStart, false);
  if (plan.hls) path += "&protocol=hls";

  const ServerConnection itemServer = ItemServer(*in.item);
  if (IsOnlineServer(itemServer)) {
    plan.url = GetLocalServer().url + path.substr(path.starts_with('/') ? 1 : 0);
    plan.sessionServer = GetLocalServer();
  } else {
    plan.url = in.item->absoluteUrl(path, true);
    plan.sessionServer = itemServer;
  }
  plan.sessionStream = true;
}

// A photo, as it is or converted by the main server to the decided size.
bool PlanPhoto(const ServingInputs& in, ServingPlan& plan) {
  std::string key;
  if (!PartKey(in, key)) return false;
  const std::string url = in.item->absoluteUrl(key, true);
  const MediaStreamDecisionInfo* photo = in.partDecision.photoDecision.get();
  const Resolution size = photo ? Resolution(photo->width, photo->height) : Resolution();
  if (!plan.converted) {
    plan.url = url;
    plan.resource = MakeImageResource(in.profile, &in.partDecision, in.partInformation, size,
                                      PartExtension(*in.partDecision.part), false);
    return true;
  }
  // Without a concrete target there is nothing to convert to; the forward
  // then fails like that of an item of another kind.
  if (!photo || !photo->target) return true;
  int32_t chroma = 3;
  if (photo->transcodeTarget && !photo->transcodeTarget->target.containers.empty() &&
      EqualsIgnoringAsciiCase(photo->transcodeTarget->target.containers.front(), "jpeg")) {
    chroma = photo->transcodeTarget->chromaSubsampling;
  }
  const std::string& format = photo->target->container;
  plan.url = LocalizeServerUrl(ItemServer(*in.item), size, format, chroma, url);
  const std::shared_ptr<MediaInformation> output = MakeTranscodedPhotoPart(in.settings, in.partDecision);
  output->item = in.item;
  plan.resource = MakeImageResource(in.profile, &in.partDecision, *output, size, ContainerToExtension(format, ""), true);
  return true;
}

// Where the body sent lies in the whole stream: the offset of its first
// byte, and the whole stream's size (0 when not known).
struct BodyPlacement {
  uint64_t start = 0;
  uint64_t wholeSize = 0;
};

// A conversion's body starts at the translated byte range, else at its time
// start (offset 0), within the estimate of the whole conversion. A part's
// body lies where the main server's answer says: a partial answer's
// Content-Range, else the whole file from its start.
BodyPlacement PlaceBody(const ServingPlan& plan, const NPT_HttpResponse& answer) {
  if (plan.converted) return {plan.rangeTranslated ? plan.startOffset : 0, plan.wholeSize};
  BodyPlacement placement{0, plan.wholeSize};
  const NPT_HttpHeaders& headers = answer.GetHeaders();
  if (answer.GetStatusCode() == 206) {
    placement.start = plan.startOffset;
    const std::string* range = headers.GetHeaderValue("Content-Range");
    uint64_t first = 0;
    uint64_t completeLength = 0;
    if (range && ParseContentRange(*range, first, completeLength)) {
      placement.start = first;
      if (completeLength != 0) placement.wholeSize = completeLength;
    }
  } else if (answer.GetStatusCode() == 200) {
    const std::string* length = headers.GetHeaderValue("Content-Length");
    NPT_LargeSize whole = 0;
    if (length && NPT_ParseContentLength(*length, whole)) placement.wholeSize = whole;
  }
  return placement;
}

// The timeline link of a video body: reports to the item's server when it
// takes them; none for an item without identity. `placement` turns the bytes
// sent into a position.
std::optional<TimelineLink> ServingTimeline(const ServingInputs& in, const ClientProfileHandle& profile,
                                            const ServingPlan& plan, const BodyPlacement& placement) {
  if (plan.bitrate == 0 && plan.duration == 0) {
    Log::Printf(LogLevel::Warn, "Media is missing duration and bitrate metadata; not attempting to report timelines");
    return std::nullopt;
  }
  const std::string identity = in.item->identityQuery();
  if (identity.empty()) return std::nullopt;
  const ServerConnection server = ItemServer(*in.item);
  std::vector<std::shared_ptr<TimelineClient>> targets;
  if (ShouldSendTimelines(server)) {
    const int64_t durationMs = int64_t{plan.duration} * 1000;
    targets.push_back(std::make_shared<TimelineClient>(
        ClientKeyForRequest(in.context), JoinUrl(server.url, "/:/timeline"), server.accessToken, identity,
        durationMs > INT32_MAX ? INT32_MAX : static_cast<int32_t>(durationMs), kServingTimelineTimeoutMs));
  }
  return TimelineLink{.profile = profile,
                      .queue = std::make_shared<TimelineQueue>(std::move(targets)),
                      .startOffset = placement.start,
                      .timeStart = plan.timeStart,
                      .duration = plan.duration,
                      .bitrate = plan.bitrate,
                      .size = placement.wholeSize};
}

bool RequestHeaderIs(const NPT_HttpRequest& request, std::string_view name, std::string_view value) {
  const std::string* found = request.GetHeaders().GetHeaderValue(name);
  return found && *found == value;
}

// The DLNA headers of the answer: transfer mode, content features, seek
// ranges and byte seeking.
void AddDlnaHeaders(const NPT_HttpRequest& request, const ServingPlan& plan, int32_t seekMode,
                    NPT_HttpResponse& response) {
  NPT_HttpHeaders& headers = response.GetHeaders();
  CopyHeader(response, request, "transferMode.dlna.org");
  if (RequestHeaderIs(request, "getcontentFeatures.dlna.org", "1") && plan.resource.protocolInfo.IsValid()) {
    headers.SetHeader("contentFeatures.dlna.org", plan.resource.protocolInfo.GetExtra());
  }
  if (RequestHeaderIs(request, "getAvailableSeekRange.dlna.org", "1")) {
    const std::string* length = headers.GetHeaderValue("Content-Length");
    if ((seekMode & 4) != 0 && length) {
      headers.SetHeader("availableSeekRange.dlna.org", "1: bytes=0-" + *length);
    } else if ((seekMode & 8) != 0) {
      const std::string range = "1: npt=0-" + std::to_string(plan.duration) + ".0";
      headers.SetHeader("availableSeekRange.dlna.org", range);
      headers.SetHeader("X-AvailableSeekRange", range);
    }
  }
  headers.RemoveHeader("Accept-Ranges");
  if ((seekMode & 4) != 0) headers.SetHeader("Accept-Ranges", "bytes");
}

// "close" unless the main server keeps its connection and nothing converts.
bool ServingClosesConnection(const NPT_HttpResponse& answer, const ServingPlan& plan) {
  const std::string* connection = answer.GetHeaders().GetHeaderValue("Connection");
  if (answer.GetProtocol() == NPT_HTTP_PROTOCOL_1_0 && (!connection || *connection != "keep-alive")) return true;
  if (connection && *connection == "close") return true;
  return plan.sessionStream;
}

}  // namespace

NPT_Result TarnMediaConnectDelegate::ProcessObjectRequest(NPT_HttpRequest& request,
                                                          const PLT_HttpRequestContext& context,
                                                          NPT_HttpResponse& response,
                                                          const ClientProfileHandle& profile,
                                                          const std::shared_ptr<TarnContainer>& container,
                                                          const std::shared_ptr<TarnItem>& item, int partIndex) {
  std::string itemKey;
  if (!profile || !item || !item->get("key", itemKey)) {
    Log::Printf(LogLevel::Error, "%s - part %d has no key attribute", kServingOperation, partIndex);
    return NPT_FAILURE;
  }
  Log::Printf(LogLevel::Debug, "Serving up item %s part %d", itemKey.c_str(), partIndex);
  const ServedKind kind = ServedKindOf(*item);

  const int32_t location = static_cast<int32_t>(container ? container->getNetworkLocation() : NetworkLocation::Local);
  const std::shared_ptr<MediaSettings> settings = MediaSettingsForClient(*profile, context, location);
  if (kind == ServedKind::kPhoto) {
    const Resolution asked = RequestedPhotoSize(request);
    // A query can only make a photo smaller; doing so converts it.
    if (asked.isValid() && !(settings->photoResolution.isValid() && !(settings->photoResolution > asked))) {
      settings->directPlay = false;
      settings->photoResolution = asked;
    }
  }

  // Decided once per item and client settings within the cache's lifetime.
  const ServerConnection itemServer = ItemServer(*item);
  const std::string cacheKey = DecisionCacheKey(itemServer, itemKey, profile->name, *settings);
  std::shared_ptr<MetadataItemDecisionInfo> decision = decisionCache_.lookup(cacheKey);
  if (!decision) {
    decision = MakeMediaDecision(profile, settings, kServingStreamingContext, "*", nullptr, item,
                                 DlnaDecisionOptions());
    if (decision && decision->chosenMedia) decisionCache_.store(cacheKey, decision);
  }
  if (!decision || !decision->chosenMedia) {
    Log::Printf(LogLevel::Error, "%s - unable to make media decision", kServingOperation);
    return NPT_FAILURE;
  }
  const auto& partDecisions = decision->chosenMedia->partDecisions;
  if (partIndex < 0 || static_cast<size_t>(partIndex) >= partDecisions.size() || !partDecisions[partIndex] ||
      !partDecisions[partIndex]->part) {
    Log::Printf(LogLevel::Error, "%s - invalid partIndex %d", kServingOperation, partIndex);
    return NPT_FAILURE;
  }
  const MediaPartDecisionInfo& partDecision = *partDecisions[partIndex];
  const MediaInformation partInformation(partDecision.media, partDecision.part);
  const ServingInputs in{request, context, *profile, container, item, *settings, partDecision, partInformation,
                         partIndex};

  ServingPlan plan;
  plan.converted = partDecision.kind == 1;
  plan.startOffset = ParseByteRange(request);
  if (kind == ServedKind::kVideo || kind == ServedKind::kTrack) {
    plan.duration = ServingDuration(*partDecision.part, *item);
    plan.bitrate = ServingBitrate(kind, plan.converted, partDecision, partInformation, *settings);
    if (plan.converted) {
      PlanConvertedPart(in, kind, plan);
    } else if (!PlanDirectPart(in, kind, plan)) {
      return NPT_FAILURE;
    }
  } else if (kind == ServedKind::kPhoto && !PlanPhoto(in, plan)) {
    return NPT_FAILURE;
  }

  NPT_HttpHeaders& headers = response.GetHeaders();
  if (plan.rangeUnsatisfiable) {
    response.SetStatus(416, "Requested Range Not Satisfiable", NPT_HTTP_PROTOCOL_1_1);
    headers.SetHeader("Content-Range", "bytes */" + std::to_string(plan.wholeSize));
    return NPT_SUCCESS;
  }
  // A URL from the listing (a part key may be absolute) is fetched only from
  // a main server, as the proxy's are.
  if (!plan.url.empty() && !LiesOnMainServer(plan.url, &itemServer)) {
    RefuseForwardOutsideMainServers(kServingOperation, plan.url, response);
    return NPT_SUCCESS;
  }

  const bool head = request.GetMethod() == "HEAD";
  std::unique_ptr<NPT_HttpResponse> answer;
  if (head && plan.sessionStream) {
    // A HEAD never starts a conversion on the main server: it is answered
    // from the decision alone, as the GET would begin.
    answer = std::make_unique<NPT_HttpResponse>(200, "OK");
  } else {
    NPT_HttpRequest forward(plan.url, request.GetMethod());
    if (kind == ServedKind::kPhoto || !plan.converted) CopyHeader(forward, request, "Range");
    forward.GetHeaders().AddHeader("X-Tarn-Device", profile->name);
    const ServerConnection& localServer = GetLocalServer();
    if (!localServer.url.empty() && plan.url.starts_with(localServer.url)) {
      forward.GetHeaders().AddHeader("X-Tarn-Token", localServer.accessToken);
    }
    std::string extraHeaders;
    if (!plan.converted && container && container->get("httpHeaders", extraHeaders)) {
      AddContainerHttpHeaders(forward, extraHeaders);
    }
    if (const NPT_Result result = ForwardToMainServer(forward, answer); result != NPT_SUCCESS) return result;
  }

  // The length: the main server's, else the size when it may be announced.
  bool lengthKnown = false;
  bool lengthEstimated = false;
  const std::string* answerLength = answer->GetHeaders().GetHeaderValue("Content-Length");
  NPT_LargeSize length = 0;
  if (answerLength && NPT_ParseContentLength(*answerLength, length)) {
    plan.size = length;
    lengthKnown = true;
  } else if (plan.announceSize && answer->GetStatusCode() == 200) {
    // Only a whole body has the part's or the estimate's size; an error page
    // or a range sent without a length must not be framed with it.
    lengthKnown = true;
    lengthEstimated = plan.sessionStream;
  }
  if (lengthKnown) headers.AddHeader("Content-Length", std::to_string(plan.size));

  if (plan.answerTimeSeek) {
    const std::string range = "npt=" + std::to_string(plan.timeStart) + ".0-" +
                              (plan.duration > 0 ? std::to_string(plan.duration) + ".0/" +
                                                       std::to_string(plan.duration) + ".0"
                                                 : std::string("/*"));
    headers.AddHeader("TimeSeekRange.dlna.org", range);
    headers.AddHeader("X-Seek-Range", range);
  }

  std::string mime = plan.resource.mime;
  if (mime.empty()) {
    if (const std::string* type = answer->GetHeaders().GetHeaderValue("Content-Type")) mime = *type;
  }

  // The body, or for a HEAD an entity without one, so that the framing
  // headers are those the GET would get.
  NPT_HttpEntity* answerEntity = answer->GetEntity();
  auto entity = std::make_unique<NPT_HttpEntity>(answer->GetHeaders());
  if (!head && answerEntity) {
    NPT_InputStreamReference body;
    if (const NPT_Result result = answerEntity->GetInputStream(body); result != NPT_SUCCESS) {
      Log::Printf(LogLevel::Error, "GetInputStream failed: %d", result);
      return result;
    }
    ResponseBodyLinks links;
    if (kind == ServedKind::kVideo) links.trace = GetSettings().getBool("LogVerbose");
    // An estimate is met exactly, whatever the conversion's real size.
    if (lengthEstimated) links.announcedLength = plan.size;
    if (plan.sessionStream) links.session = TranscodeSessionLink{plan.sessionServer, plan.session, sessionRegistry_};
    // A playlist's bytes say nothing of where playback is.
    if (kind == ServedKind::kVideo && !plan.hls && GetSettings().getBool("DlnaReportTimeline")) {
      links.timeline = ServingTimeline(in, profile, plan, PlaceBody(plan, *answer));
    }
    entity->SetInputStream(ChainResponseBody(std::move(body), links), answerEntity->ContentLengthIsKnown());
  }
  if (!mime.empty()) entity->SetContentType(mime);
  if (lengthKnown) {
    entity->SetContentLength(plan.size);
  } else {
    entity->SetContentLengthIsKnown(false);
  }
  response.SetEntity(std::move(entity));

  response.SetStatus(answer->GetStatusCode(), answer->GetReasonPhrase(), NPT_HTTP_PROTOCOL_1_1);
  if (!mime.empty()) headers.SetHeader("Content-Type", mime);
  CopyHeader(response, *answer, "Date");
  CopyHeader(response, *answer, "Cache-Control");
  if (kind == ServedKind::kPhoto || !plan.converted) CopyHeader(response, *answer, "Content-Range");
  if (plan.rangeTranslated && answer->GetStatusCode() == 200 && (!lengthKnown || plan.size > 0)) {
    response.SetStatus(206, "Partial Content");
    const unsigned long long start = plan.startOffset;
    const std::string range =
        lengthKnown ? "bytes " + std::to_string(start) + "-" + std::to_string(start + plan.size - 1) + "/" +
                          std::to_string(start + plan.size)
                    : "bytes " + std::to_string(start) + "-" + std::to_string(UnknownLengthRangeEnd(plan.wholeSize)) +
                          "/*";
    headers.SetHeader("Content-Range", range);
  }

  AddDlnaHeaders(request, plan, SeekModeForDecision(partDecision), response);
  if (ServingClosesConnection(*answer, plan)) headers.SetHeader("Connection", "close");
  return NPT_SUCCESS;
}

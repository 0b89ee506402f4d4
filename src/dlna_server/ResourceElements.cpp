/*
 * Builds the resource entries a DLNA client is offered for a video, audio or image part: file
 * name, MIME type and protocolInfo text. The Make... functions choose defaults for their kind of
 * media and meet in MakeResourceInto, where a matching media profile of the client overrides those
 * defaults. For converted media, the MediaInformation functions first describe the expected output
 * as a part with streams, in the form that the profile matching reads. The "Into" variants write
 * into objects of the caller, so that their memory can be used again for the next resource.
 */
#include "dlna_server/ResourceElements.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "client_profiles/ClientProfile.h"
#include "client_profiles/DlnaProfileRules.h"
#include "client_profiles/DlnaProtocolInfo.h"
#include "client_profiles/LimitationScope.h"
#include "client_profiles/ProfileLimitation.h"
#include "client_profiles/TranscodeAudioVideoProfile.h"
#include "dlna_server/ImageDlnaProfile.h"
#include "dlna_server/MimeTypes.h"
#include "foundation/logging/Log.h"
#include "foundation/media/MediaFormatNames.h"
#include "foundation/media/MediaSettings.h"
#include "foundation/media/NumberParsing.h"
#include "foundation/media/Resolution.h"
#include "foundation/text/StringUtils.h"
#include "foundation/url/Url.h"
#include "media_decisions/AudioVideoProfile.h"
#include "media_decisions/BitrateRules.h"
#include "media_decisions/MediaPartDecisionInfo.h"
#include "media_decisions/MediaStreamDecisionInfo.h"
#include "server_client/TarnPart.h"
#include "server_client/TarnStream.h"

namespace {

// Compared without regard to case against the decision's protocol. A match replaces both the leaf
// name and, for streams, the default profile name and MIME type.
constexpr const char* kHlsProtocol = "hls";
constexpr const char* kHlsPn = "HLS";
constexpr const char* kHlsMime = "application/vnd.apple.mpegurl";
constexpr const char* kHlsLeaf = "start.m3u8";
// Makes the leaf "file.bin" when neither the caller, the media profile nor the container yields an
// extension.
constexpr const char* kUnknownExtension = "bin";
constexpr std::string_view kResourceProtocol = "http-get";
constexpr std::string_view kResourceNetwork = "*";
// The longest DLNA parameters less the profile name: "DLNA.ORG_PN=" and
// ';' around it, "DLNA.ORG_OP=00;", and the CI and FLAGS parameters.
constexpr std::size_t kDlnaParametersRoom = 12 + 1 + 15 + 61;

// The DLNA parameters of ResourceProtocolInfoText, appended to `text`.
void AppendResourceDlnaParameters(std::string& text, std::string_view pn, bool converted,
                                  int32_t randomAccessDataModel, std::optional<int32_t> seekMode);

// Accepts null, which image resources may pass, and treats it as not HLS.
bool DeliversByHls(const MediaPartDecisionInfo* partDecision) {
  return partDecision != nullptr && EqualsIgnoringAsciiCase(partDecision->protocol, kHlsProtocol);
}

// A missing part and a part without a container both give empty text.
std::string PartContainer(const MediaInformation& information) {
  return information.part ? information.part->getOrDefault("container", "") : std::string();
}

// The upper bound on `name` in `limitations`, 0 when there is none or it is
// not a whole number.
int32_t PhotoSideLimit(const ProfileLimitationList& limitations, std::string_view name) {
  const ProfileLimitationHandle rule =
      FindLimitation(limitations, LimitationScope::kMedia, kUpperBoundOperators, name);
  int32_t value = 0;
  // The limit is text in the profile, so it is parsed strictly: "1920" gives 1920, while "1920px"
  // gives 0, the same as no limit.
  if (!rule || !ParseWholeInt32(rule->value, value)) return 0;
  return value;
}

}  // namespace

ResourceForm MakeResource(const ClientProfile& profile, const DlnaMediaProfileList& mediaProfiles,
                          const MediaPartDecisionInfo* partDecision, const MediaInformation& information,
                          std::string extension, bool converted, bool withSeek, std::string_view defaultPn,
                          std::string_view defaultMime) {
  ResourceForm form;
  MakeResourceInto(form, profile, mediaProfiles, partDecision, information, std::move(extension), converted, withSeek,
                   defaultPn, defaultMime);
  return form;
}

// Values are settled in a fixed order, as later ones depend on earlier ones: the media profile,
// then the extension, the leaf, the MIME type (which may come from the extension) and last the
// protocolInfo. For extension and MIME type, a non-empty value in the media profile beats the
// caller's, and a lookup fills what is still empty.
void MakeResourceInto(ResourceForm& form, const ClientProfile& profile, const DlnaMediaProfileList& mediaProfiles,
                      const MediaPartDecisionInfo* partDecision, const MediaInformation& information,
                      std::string extension, bool converted, bool withSeek, std::string_view defaultPn,
                      std::string_view defaultMime) {
  // Read in place from the arguments and the matching media profile (which
  // the profiles hold); only a MIME type found from the extension is made.
  std::string_view pn = defaultPn;
  std::string_view mime = defaultMime;
  // Declared at this level because mime may point into it until the protocolInfo has been
  // assigned.
  std::string extensionMime;

  const bool directPlay = partDecision != nullptr && partDecision->kind == 0;
  // The handle is kept to the end of the function: mime and pn may be views into the profile it
  // holds.
  const std::shared_ptr<const DlnaMediaProfile> mediaProfile =
      FindDlnaMediaProfile(mediaProfiles, converted, directPlay, information);
  if (mediaProfile) {
    if (!mediaProfile->mimeType.empty()) mime = mediaProfile->mimeType;
    if (!mediaProfile->extension.empty()) extension = mediaProfile->extension;
  }
  // Reached when neither the caller nor the media profile named an extension; the part's container
  // is the last source.
  if (extension.empty()) {
    const std::string container = PartContainer(information);
    extension = ContainerToExtension(container, "");
    if (extension.empty()) {
      Log::Printf(LogLevel::Warn, "Unable to determine file extension for container=%s", container.c_str());
      extension = kUnknownExtension;
    }
  }

  if (DeliversByHls(partDecision)) {
    form.leaf.assign(kHlsLeaf);
  } else {
    // The extension is expected without a dot of its own: "mp4" gives "file.mp4".
    form.leaf.assign("file.").append(extension);
  }

  if (mime.empty()) {
    extensionMime = MimeTypeForExtension(extension);
    // DLNA clients know MPEG transport streams by a MIME type of their own, so the general one is
    // replaced. A type set by the caller or by the media profile is not translated.
    mime = EqualsIgnoringAsciiCase(extensionMime, "video/MP2T") ? std::string_view("video/vnd.dlna.mpeg-tts")
                                                                 : std::string_view(extensionMime);
  }
  form.mime = mime;

  // A media profile listing several names means the last one.
  if (mediaProfile && !mediaProfile->pns.empty()) {
    pn = mediaProfile->pns.back();
  } else if (mediaProfile && mediaProfile->hasPn) {
    // The profile states a name but lists none: the default is dropped and no DLNA.ORG_PN is
    // written. A profile that says nothing about names keeps the default.
    pn = {};
  }
  std::optional<int32_t> seekMode;
  // Left without a value when withSeek is false, which makes the parameters omit DLNA.ORG_OP and
  // keep the default flags.
  if (withSeek) seekMode = partDecision != nullptr ? SeekModeForDecision(*partDecision) : 0;
  // The parameters are written into the calling thread's text, which keeps
  // its room from resource to resource, and copied into the form's.
  thread_local std::string parameters;
  // The text still holds the parameters of the thread's previous resource; clear() empties it and
  // in practice keeps its capacity.
  parameters.clear();
  AppendResourceDlnaParameters(parameters, pn, converted, profile.randomAccessDataModel, seekMode);
  form.protocolInfo.Assign(kResourceProtocol, kResourceNetwork, mime, parameters);
}

// Joins the four protocolInfo fields with colons, for example "http-get:*:video/mp4:" followed by
// the DLNA parameters. It writes the parameters through the same helper as MakeResourceInto, so
// both give the same text for the same values.
std::string ResourceProtocolInfoText(std::string_view mime, std::string_view pn, bool converted,
                                     int32_t randomAccessDataModel, std::optional<int32_t> seekMode) {
  std::string text;
  // The 3 stands for the colons. With the room for the longest parameters added, the appends below
  // need no further allocation.
  text.reserve(kResourceProtocol.size() + kResourceNetwork.size() + mime.size() + 3 + pn.size() +
               kDlnaParametersRoom);
  text.append(kResourceProtocol).append(1, ':').append(kResourceNetwork).append(1, ':').append(mime).append(1, ':');
  AppendResourceDlnaParameters(text, pn, converted, randomAccessDataModel, seekMode);
  return text;
}

namespace {

// Writes the parameters in the order PN, OP, CI, FLAGS. Seek ability is told in one of two ways:
// in the two OP digits for full random access, or in the flag bits when the client's data model is
// limited.
void AppendResourceDlnaParameters(std::string& text, std::string_view pn, bool converted,
                                  int32_t randomAccessDataModel, std::optional<int32_t> seekMode) {
  // An optional without a value equals none of the constants, so both booleans are false when no
  // seek mode was given.
  const bool byBytes = seekMode == DlnaProtocolInfo::kSeekByBytes || seekMode == DlnaProtocolInfo::kSeekByBoth;
  const bool byTime = seekMode == DlnaProtocolInfo::kSeekByTime || seekMode == DlnaProtocolInfo::kSeekByBoth;
  const bool limited = randomAccessDataModel == DlnaProtocolInfo::kLimitedRandomAccess;
  uint32_t flags = DlnaProtocolInfo::kDefaultFlags;
  if (seekMode && limited) {
    // Both bits are cleared before the wanted ones are set, so that a seek bit among the default
    // flags cannot promise more than seekMode allows.
    flags &= ~(DlnaProtocolInfo::kByteSeekFlag | DlnaProtocolInfo::kTimeSeekFlag);
    if (byBytes) flags |= DlnaProtocolInfo::kByteSeekFlag;
    if (byTime) flags |= DlnaProtocolInfo::kTimeSeekFlag;
  }
  // An empty profile name leaves the parameter out altogether instead of writing "DLNA.ORG_PN=;".
  if (!pn.empty()) text.append("DLNA.ORG_PN=").append(pn).append(1, ';');
  // DLNA.ORG_OP: the first digit is time seek, the second byte seek.
  if (seekMode && !limited) {
    char op[] = "DLNA.ORG_OP=00;";
    // "DLNA.ORG_OP=" is 12 characters long, so the digits sit at 12 and 13. Seeking by bytes alone
    // gives "01", by time alone "10".
    op[12] = byTime ? '1' : '0';
    op[13] = byBytes ? '1' : '0';
    text.append(op, sizeof(op) - 1);
  }
  // The rest filled in place and appended at once (every resource of every
  // answer writes it): the flags are eight hex digits and 24 zeros.
  char rest[] = "DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00000000000000000000000000000000";
  // The prefix is 29 characters long: 14 up to the first ';' and 15 for "DLNA.ORG_FLAGS=". The
  // literal above has to start with exactly this text.
  constexpr std::size_t kFlagsAt = sizeof("DLNA.ORG_CI=0;DLNA.ORG_FLAGS=") - 1;
  // "DLNA.ORG_CI=" is 12 characters long too, so its digit is at index 12; 1 marks converted
  // content.
  rest[12] = converted ? '1' : '0';
  static constexpr char kHexDigits[] = "0123456789abcdef";
  for (std::size_t digit = 0; digit < 8; ++digit) {
    // Highest digit first: digit 0 shifts by 28 and digit 7 by 0, so flags of 0x01700000 would be
    // written "01700000".
    rest[kFlagsAt + digit] = kHexDigits[(flags >> (28 - 4 * digit)) & 0xF];
  }
  text.append(rest, sizeof(rest) - 1);
  // Ties the reserved room to the literals: 12 + 1 + 15 + 61 = 89. A parameter added or lengthened
  // here has to be added to kDlnaParametersRoom as well.
  static_assert(12 + 1 + sizeof("DLNA.ORG_OP=00;") - 1 + sizeof(rest) - 1 == kDlnaParametersRoom);
}

// Shared by video and audio, with `video` choosing the rule set. HLS delivery skips the rules,
// since the client is handed a playlist and not the media format that the rules describe. Both
// paths ask for seek parameters.
void MakeStreamResourceInto(ResourceForm& form, const ClientProfile& profile, const DlnaMediaProfileList& mediaProfiles,
                            const MediaPartDecisionInfo& partDecision, const MediaInformation& information,
                            std::string extension, bool converted, bool video) {
  if (DeliversByHls(&partDecision)) {
    MakeResourceInto(form, profile, mediaProfiles, &partDecision, information, std::move(extension), converted, true,
                     kHlsPn, kHlsMime);
    return;
  }
  DlnaProfileRules rules(information);
  // The match has to run before pn() and mime() are read below, as it is what determines them.
  if (video) {
    rules.matchVideo();
  } else {
    rules.matchAudio();
  }
  // The rules' texts are read in place while they last.
  MakeResourceInto(form, profile, mediaProfiles, &partDecision, information, std::move(extension), converted, true,
                   rules.pn(), rules.mime());
}

}  // namespace

ResourceForm MakeVideoResource(const ClientProfile& profile, const MediaPartDecisionInfo& partDecision,
                               const MediaInformation& information, std::string extension, bool converted) {
  ResourceForm form;
  MakeVideoResourceInto(form, profile, partDecision, information, std::move(extension), converted);
  return form;
}

// Takes the caller's form, so that one form can serve many videos in turn; MakeVideoResource wraps
// it with a new form for single use.
void MakeVideoResourceInto(ResourceForm& form, const ClientProfile& profile, const MediaPartDecisionInfo& partDecision,
                           const MediaInformation& information, std::string extension, bool converted) {
  MakeStreamResourceInto(form, profile, profile.videoDlnaMediaProfiles, partDecision, information,
                         std::move(extension), converted, true);
}

// Uses the client's music profiles and the audio rules, and makes a new form on each call.
ResourceForm MakeAudioResource(const ClientProfile& profile, const MediaPartDecisionInfo& partDecision,
                               const MediaInformation& information, std::string extension, bool converted) {
  ResourceForm form;
  MakeStreamResourceInto(form, profile, profile.musicDlnaMediaProfiles, partDecision, information,
                         std::move(extension), converted, false);
  return form;
}

// Images get no seek parameters, and their default profile name follows from the container and the
// pixel size. The default MIME type is empty, so it comes from the client's photo profile or else
// from the extension. partDecision may be null.
ResourceForm MakeImageResource(const ClientProfile& profile, const MediaPartDecisionInfo* partDecision,
                               const MediaInformation& information, const Resolution& size, std::string extension,
                               bool converted) {
  return MakeResource(profile, profile.photoDlnaMediaProfiles, partDecision, information, std::move(extension),
                      converted, false, ImageDlnaProfile(PartContainer(information), size), "");
}

// No decision exists for a scaled image, so null is passed and it counts as converted, not as
// direct play.
ResourceForm MakeScaledImageResource(const ClientProfile& profile, const MediaInformation& information,
                                     const Resolution& size, std::string extension) {
  return MakeImageResource(profile, nullptr, information, size, std::move(extension), true);
}

// What a video conversion delivers, made and dropped together: one block for
// the part and the streams.
struct ConvertedPartObjects {
  TarnPart part;
  // The streams are optional because a decision may lack video or audio; a slot is filled on first
  // need and then kept for reuse.
  std::optional<TarnStream> videoStream;
  std::optional<TarnStream> audioStream;
};

namespace {

// The stream of `slot`, emptied for new attributes: the one there, keeping
// its room, else a new one.
TarnStream& EmptiedStream(std::optional<TarnStream>& slot) {
  if (!slot) return slot.emplace();
  slot->clearKeepingRoom();
  return *slot;
}

}  // namespace

// The video target's container wins; the audio target's is taken when there is no video target or
// its container is empty. The result is a view into the target, so it must not be kept longer than
// the decision's targets live.
std::string_view ConvertedContainer(const MediaPartDecisionInfo& partDecision) {
  std::string_view container;
  if (const auto& video = partDecision.videoDecision; video && video->target) container = video->target->container;
  if (const auto& audio = partDecision.audioDecision; container.empty() && audio && audio->target) {
    container = audio->target->container;
  }
  return container;
}

// Starts from an empty block pointer, so each call gets objects of its own.
MediaInformation MediaInformationForPart(const MediaSettings& settings, const MediaPartDecisionInfo& partDecision) {
  std::shared_ptr<ConvertedPartObjects> objects;
  return MediaInformationForPartInto(objects, settings, partDecision);
}

// Describes what the conversion will produce, not the source: container and codecs come from the
// decisions' targets, bitrates from size, codec and quality setting. The returned handles share
// ownership of the block in `objects`. To have the block reused, the caller drops the earlier
// result before calling again; otherwise a new block replaces it in `objects`.
MediaInformation MediaInformationForPartInto(std::shared_ptr<ConvertedPartObjects>& objects,
                                             const MediaSettings& settings, const MediaPartDecisionInfo& partDecision) {
  // Read in place from the decisions' targets, which outlive this call.
  const std::string_view container = ConvertedContainer(partDecision);
  std::string_view videoCodec;
  std::string_view audioCodec;
  Resolution size;
  const TranscodeAudioVideoProfile* transcodeTarget = nullptr;

  const auto& video = partDecision.videoDecision;
  const auto& audio = partDecision.audioDecision;
  if (video) {
    if (video->target) videoCodec = video->target->videoCodec;
    size = Resolution(video->width, video->height);
    // The video's conversion target has precedence; the audio's is used further down when there is
    // no video decision or it has no such target.
    transcodeTarget = video->transcodeTarget.get();
  }
  if (audio) {
    if (audio->target) audioCodec = audio->target->audioCodec;
    if (transcodeTarget == nullptr) transcodeTarget = audio->transcodeTarget.get();
  }

  // Each object's attributes are stored at once: one block each, not one
  // growth per attribute. The pairs are listed in name order, so storing
  // them moves none.
  // A block someone still holds (a result of an earlier call) stays as it is.
  if (objects && objects.use_count() == 1) {
    // A count of 1 means that the caller's pointer is the last holder, so no earlier result can
    // see the attributes change.
    objects->part.clearKeepingRoom();
  } else {
    objects = std::make_shared<ConvertedPartObjects>();
  }
  MediaInformation information;
  // Room for the container and two attributes that depend on it. partCount tracks how many are
  // filled: 3 for mp4 and mpegts, 1 for other containers.
  std::array<PropertyList::value_type, 3> partAttributes{{{"container", container}}};
  std::size_t partCount = 1;
  if (EqualsIgnoringAsciiCase(container, "mp4")) {
    partAttributes[partCount++] = {"has64bitOffsets", "0"};
    partAttributes[partCount++] = {"optimizedForStreaming", "1"};
  } else if (EqualsIgnoringAsciiCase(container, "mpegts")) {
    // M2TS puts a 4-byte timestamp before each 188-byte transport packet, hence 192 and timeStamp
    // "1". Without a conversion target the plain form is assumed.
    const bool m2ts = transcodeTarget && (transcodeTarget->transcodeFlags & TranscodeFlag::kMpegtsM2tsMode) != 0;
    partAttributes[partCount++] = {"packetLength", m2ts ? "192" : "188"};
    partAttributes[partCount++] = {"timeStamp", m2ts ? "1" : "0"};
  }
  // Passes the filled entries alone, so that no nameless attribute is stored.
  objects->part.setAllFrom(std::span(partAttributes).first(partCount));
  // Points at the part but shares ownership of the whole block, so a holder of the part alone
  // keeps the streams alive as well.
  information.part = std::shared_ptr<TarnPart>(objects, &objects->part);

  // A reused block may still carry the video stream of an earlier call. Without a video decision
  // information.videoStream stays null, so readers must go by the information and not by the slot.
  if (video) {
    TarnStream& videoStream = EmptiedStream(objects->videoStream);
    const std::string width = std::to_string(size.width);
    const std::string height = std::to_string(size.height);
    // Estimated from the output size and the quality setting, as the converted stream does not
    // exist yet to be measured.
    const std::string bitrate = std::to_string(VideoBitrateForQuality(size, settings.videoQuality));
    std::array<PropertyList::value_type, 5> attributes{{{"bitrate", bitrate},
                                                        {"codec", videoCodec},
                                                        {"height", height},
                                                        {"streamType", "1"},
                                                        {"width", width}}};
    videoStream.setAllFrom(attributes);
    information.videoStream = std::shared_ptr<TarnStream>(objects, &videoStream);
  }
  if (audio) {
    TarnStream& audioStream = EmptiedStream(objects->audioStream);
    const std::string channels = std::to_string(audio->channels);
    // Uses the video quality setting too, because this sound track is part of a video conversion;
    // music takes settings.musicBitrate in MakeTranscodedPart.
    const std::string bitrate = std::to_string(
        AudioBitrateForQuality(audioCodec, audio->channels, audio->samplingRate, settings.videoQuality));
    std::array<PropertyList::value_type, 4> attributes{
        {{"bitrate", bitrate}, {"channels", channels}, {"codec", audioCodec}, {"streamType", "2"}}};
    audioStream.setAllFrom(attributes);
    information.audioStream = std::shared_ptr<TarnStream>(objects, &audioStream);
  }
  return information;
}

// The music counterpart of MediaInformationForPart: the bitrate is the configured one, and all
// objects are made anew. Without an audio decision the part has no attributes and the audio stream
// is null; with a decision but no target, container and codec are set to empty text.
std::shared_ptr<MediaInformation> MakeTranscodedPart(const MediaSettings& settings,
                                                     const MediaPartDecisionInfo& partDecision) {
  auto part = std::make_shared<TarnPart>();
  std::shared_ptr<TarnStream> audioStream;
  if (const auto& audio = partDecision.audioDecision) {
    const std::shared_ptr<AudioVideoProfile>& target = audio->target;
    part->set("container", target ? target->container : std::string());
    audioStream = std::make_shared<TarnStream>();
    audioStream->set("streamType", "2");
    audioStream->set("codec", target ? target->audioCodec : std::string());
    audioStream->set("bitrate", settings.musicBitrate);
    audioStream->set("channels", audio->channels);
  }
  // The arguments go by position: the part is the fourth and the audio stream the sixth, so
  // swapping two stream arguments of the same type would still compile.
  return std::make_shared<MediaInformation>(nullptr, nullptr, nullptr, part, nullptr, audioStream, nullptr);
}

// A photo has no streams to describe, so the part's container is all that is set. It is empty when
// there is no photo decision or no target. The settings play no role in the result.
std::shared_ptr<MediaInformation> MakeTranscodedPhotoPart(const MediaSettings&,
                                                          const MediaPartDecisionInfo& partDecision) {
  auto part = std::make_shared<TarnPart>();
  const auto& photo = partDecision.photoDecision;
  part->set("container", photo && photo->target ? photo->target->container : std::string());
  return std::make_shared<MediaInformation>(nullptr, nullptr, nullptr, part, nullptr, nullptr, nullptr);
}

// Anything but a conversion (kind 1) can be sought by bytes. A conversion without a target falls
// back to seeking by time, and one with a target follows its flags.
int32_t SeekModeForDecision(const MediaPartDecisionInfo& partDecision) {
  if (partDecision.kind != 1) return DlnaProtocolInfo::kSeekByBytes;
  const std::shared_ptr<const TranscodeAudioVideoProfile> target = partDecision.transcodeTarget();
  if (!target) return DlnaProtocolInfo::kSeekByTime;
  // The masked bits are returned as they are, so the seek bits of the transcode flags have to use
  // the same values as the DlnaProtocolInfo seek constants.
  return static_cast<int32_t>(target->transcodeFlags & TranscodeFlag::kSeekMask);
}

// The container decides when the part has one, even if it maps to no extension. The key's URL is
// looked at when the container attribute is missing, and with neither the result is empty.
std::string PartExtension(const TarnPart& part) {
  std::string container;
  if (part.get("container", container)) return ContainerToExtension(container, "");
  std::string key;
  if (part.get("key", key)) return GetUrlFileExtension(key);
  return {};
}

// Each side is looked up separately, and 0 stands for a side without a usable limit: a profile
// that bounds the width to 1920 and nothing else gives 1920 by 0. A container without a profile
// gives a default Resolution.
Resolution PhotoSizeLimit(const ClientProfile& profile, const std::string& container) {
  const std::shared_ptr<const ContainerProfile> containerProfile =
      FindProfileByName(profile.photoContainerProfiles, container);
  if (!containerProfile) return {};
  return Resolution(PhotoSideLimit(containerProfile->limitations, "width"),
                    PhotoSideLimit(containerProfile->limitations, "height"));
}

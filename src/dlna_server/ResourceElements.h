// How one resource (a DIDL-Lite <res>) of an item is described to a client:
// its protocolInfo (MIME type, DLNA.ORG_PN, seek and conversion flags), the
// leaf of its URL and its MIME type, and the synthetic part that stands for
// the output of a conversion. The converter (TarnToDlnaConverter) writes
// resources with these; item serving uses the same functions so that the
// headers it sends match the resource the renderer picked.
//
// Threading: pure functions of their arguments; the profile and decision
// records are only read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client_profiles/DlnaMediaProfile.h"
#include "kit/PLT_ProtocolInfo.h"
#include "server_client/StreamSelection.h"

class ClientProfile;
class MediaSettings;
class TarnPart;
struct MediaPartDecisionInfo;
struct Resolution;

// What MakeResource works out for one resource.
struct ResourceForm {
  PLT_ProtocolInfo protocolInfo;
  // "start.m3u8" for HLS, else "file.<extension>".
  std::string leaf;
  std::string mime;
};

// The DLNA profile name, MIME type and extension of a resource and its
// protocolInfo "http-get:*:<mime>:<DLNA parameters>". `partDecision` may be
// null (a scaled photo); `withSeek` writes the seek capability
// (SeekModeForDecision) the way the profile's random-access model wants it.
// A DLNA media profile of `mediaProfiles` that matches `information`
// replaces the MIME type and extension; an extension still unknown is taken
// from the part's container, else "bin" (WARN "Unable to determine file
// extension for container=%s"). An empty MIME type comes from the extension,
// "video/MP2T" being written "video/vnd.dlna.mpeg-tts".
ResourceForm MakeResource(const ClientProfile& profile, const DlnaMediaProfileList& mediaProfiles,
                          const MediaPartDecisionInfo* partDecision, const MediaInformation& information,
                          std::string extension, bool converted, bool withSeek, std::string_view defaultPn,
                          std::string_view defaultMime);
// The same written over `form`, in the room its texts have (a converter
// fills one form for every resource of an answer).
void MakeResourceInto(ResourceForm& form, const ClientProfile& profile, const DlnaMediaProfileList& mediaProfiles,
                      const MediaPartDecisionInfo* partDecision, const MediaInformation& information,
                      std::string extension, bool converted, bool withSeek, std::string_view defaultPn,
                      std::string_view defaultMime);

// The protocolInfo text of a resource as DlnaProtocolInfo writes it:
// "http-get:*:<mime>:" and then DLNA.ORG_PN (when `pn` is not empty),
// DLNA.ORG_OP (with a seek mode, in the full random-access model),
// DLNA.ORG_CI and DLNA.ORG_FLAGS (the default flags, with a seek mode's bits
// in the limited model), joined by ";". Written directly: every resource of
// every answer has one.
std::string ResourceProtocolInfoText(std::string_view mime, std::string_view pn, bool converted,
                                     int32_t randomAccessDataModel, std::optional<int32_t> seekMode);

// MakeResource over the profile's video (audio) DLNA media profiles, with
// the seek capability, the name and MIME type of the built-in rules (or
// "HLS" and "application/vnd.apple.mpegurl" for HLS delivery) as defaults.
ResourceForm MakeVideoResource(const ClientProfile& profile, const MediaPartDecisionInfo& partDecision,
                               const MediaInformation& information, std::string extension, bool converted);
void MakeVideoResourceInto(ResourceForm& form, const ClientProfile& profile, const MediaPartDecisionInfo& partDecision,
                           const MediaInformation& information, std::string extension, bool converted);
ResourceForm MakeAudioResource(const ClientProfile& profile, const MediaPartDecisionInfo& partDecision,
                               const MediaInformation& information, std::string extension, bool converted);

// MakeResource over the profile's photo DLNA media profiles, without seek,
// named by the image profile of the part's container at `size`.
ResourceForm MakeImageResource(const ClientProfile& profile, const MediaPartDecisionInfo* partDecision,
                               const MediaInformation& information, const Resolution& size, std::string extension,
                               bool converted);
// MakeImageResource for a converted (scaled) photo without a part decision.
ResourceForm MakeScaledImageResource(const ClientProfile& profile, const MediaInformation& information,
                                     const Resolution& size, std::string extension);

// The container a video conversion delivers: the video target's, else the
// audio target's; "" when neither names one.
std::string_view ConvertedContainer(const MediaPartDecisionInfo& partDecision);
// The synthetic part (with its video and audio streams) a video conversion
// delivers: container, codecs, size and bitrates of the decisions' targets.
// The part and its streams are made in one block that each handle shares.
MediaInformation MediaInformationForPart(const MediaSettings& settings, const MediaPartDecisionInfo& partDecision);
// The same, refilling the block `objects` in the room its attribute stores
// have while nothing else holds it (a converter keeps one for every item of
// an answer), else into a new block that `objects` then holds. The result's
// objects change at the next call with the same `objects`.
struct ConvertedPartObjects;
MediaInformation MediaInformationForPartInto(std::shared_ptr<ConvertedPartObjects>& objects,
                                             const MediaSettings& settings, const MediaPartDecisionInfo& partDecision);
// The synthetic part and audio stream a music conversion delivers.
// REQUIRES: the part decision has an audio decision (else the result has
// an empty container and no stream).
std::shared_ptr<MediaInformation> MakeTranscodedPart(const MediaSettings& settings,
                                                     const MediaPartDecisionInfo& partDecision);
// The synthetic part a photo conversion delivers.
std::shared_ptr<MediaInformation> MakeTranscodedPhotoPart(const MediaSettings& settings,
                                                          const MediaPartDecisionInfo& partDecision);

// How the resource can be sought: 4 (bytes) for a part played directly, the
// seek bits of the conversion target's flags for a converted one (8, time,
// without a target): 0, 4, 8 or 12.
int32_t SeekModeForDecision(const MediaPartDecisionInfo& partDecision);

// The extension of a part: from its "container" (with "mpegts" as "ts" and
// "jpeg" as "jpg"), else from its "key"; "" when neither gives one.
std::string PartExtension(const TarnPart& part);

// The largest photo the profile takes in `container` (its upper bounds on
// "width" and "height"); a side without a readable bound is 0.
Resolution PhotoSizeLimit(const ClientProfile& profile, const std::string& container);

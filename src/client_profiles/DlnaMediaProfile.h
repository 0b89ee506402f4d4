// A DLNA media-profile name and MIME type for one combination of container,
// video codec and audio codec, as a client profile declares it. Read once from
// a profile file, then shared read-only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "client_profiles/ProfileLimitation.h"
#include "server_client/StreamSelection.h"

struct DlnaMediaProfile {
  // The record applies only when none of these applies.
  ProfileLimitationList limitations;
  // Each a name or "*".
  std::string container;
  std::string codec;
  std::string audioCodec;
  // May be empty.
  std::string mimeType;
  std::string extension;
  // DLNA.ORG_PN names, may be empty.
  std::vector<std::string> pns;
  // The file element carried a "pn" attribute, even an empty one.
  bool hasPn = false;
};

using DlnaMediaProfileList = std::vector<std::shared_ptr<const DlnaMediaProfile>>;

// The first record whose container, video codec and audio codec equal those
// of the selection's part, video stream and audio stream (byte for byte, or
// the record names "*") and whose limitations do not apply (judged quietly);
// empty when none does.
std::shared_ptr<const DlnaMediaProfile> FindDlnaMediaProfile(const DlnaMediaProfileList& profiles, bool forTranscode,
                                                             bool forDirectPlay, const MediaInformation& selection);

/*
 * Ties a preference option node to the one ClientPreferences field it stands for, so that testing
 * and storing a value share a single table. PreferenceOptionFieldOf maps the kind to a pointer to
 * member, which isSelected reads through and apply writes through. SelectedOptionTitle uses
 * isSelected to find a folder's current value.
 */
#include "dlna_server/TarnContainerMapping.h"

#include "client_profiles/ClientPreferences.h"
#include "foundation/logging/Log.h"

namespace {

// The ClientPreferences field behind an option kind: exactly one member is
// set, or none for an unknown kind.
struct PreferenceOptionField {
  // The member that is set also tells the value's type, and so how optionValue is read: as a yes
  // or no, a height or a plain number.
  bool ClientPreferences::*flag = nullptr;
  Resolution ClientPreferences::*resolution = nullptr;
  int32_t ClientPreferences::*number = nullptr;
};

// A new kind needs a case here and nowhere else in this code, as long as its field has one of the
// three types.
PreferenceOptionField PreferenceOptionFieldOf(PreferenceOptionKind kind) {
  switch (kind) {
    case PreferenceOptionKind::DirectPlay:
      return {.flag = &ClientPreferences::directPlay};
    case PreferenceOptionKind::DirectStream:
      return {.flag = &ClientPreferences::directStream};
    case PreferenceOptionKind::LocalResolution:
      return {.resolution = &ClientPreferences::localResolution};
    case PreferenceOptionKind::RemoteResolution:
      return {.resolution = &ClientPreferences::remoteResolution};
    case PreferenceOptionKind::OnlineResolution:
      return {.resolution = &ClientPreferences::onlineResolution};
    case PreferenceOptionKind::LocalVideoQuality:
      return {.number = &ClientPreferences::localVideoQuality};
    case PreferenceOptionKind::RemoteVideoQuality:
      return {.number = &ClientPreferences::remoteVideoQuality};
    case PreferenceOptionKind::OnlineVideoQuality:
      return {.number = &ClientPreferences::onlineVideoQuality};
    case PreferenceOptionKind::SubtitleSize:
      return {.number = &ClientPreferences::subtitleSize};
    case PreferenceOptionKind::AudioBoost:
      return {.number = &ClientPreferences::audioBoost};
    case PreferenceOptionKind::MusicBitrate:
      return {.number = &ClientPreferences::musicBitrate};
    case PreferenceOptionKind::None:
      break;
  }
  // All three pointers are null here, which makes isSelected return false and apply change
  // nothing.
  return {};
}

}  // namespace

bool TarnContainerMapping::isSelected(const ClientPreferences& entry) const {
  const PreferenceOptionField field = PreferenceOptionFieldOf(optionKind);
  if (field.flag) return entry.*field.flag == (optionValue != 0);
  // Only the height is compared, so an option of 720 is selected for any stored size 720 high,
  // whatever its width.
  if (field.resolution) return (entry.*field.resolution).height == optionValue;
  if (field.number) return entry.*field.number == optionValue;
  return false;
}

void TarnContainerMapping::apply(ClientPreferences& entry) const {
  const PreferenceOptionField field = PreferenceOptionFieldOf(optionKind);
  if (field.flag) entry.*field.flag = optionValue != 0;
  // The fallback can store another height than the option's: an option of 600 stores 1280x720,
  // after which the 720 option is the selected one and the 600 option is not.
  if (field.resolution) entry.*field.resolution = ResolutionForHeight(optionValue);
  if (field.number) entry.*field.number = optionValue;
}

Resolution ResolutionForHeight(int32_t height) {
  for (const Resolution& size : {Resolution::Size1920x1080, Resolution::Size1280x720, Resolution::Size720x480,
                                 Resolution::Size480x320, Resolution::Size320x240}) {
    if (size.height == height) return size;
  }
  Log::Printf(LogLevel::Warn, "Unrecognized resolution preference %d", height);
  return Resolution::Size1280x720;
}

std::string SelectedOptionTitle(const TarnContainerMapping& folder, const ClientPreferences& entry) {
  for (const TarnContainerMappingHandle& option : folder.children) {
    // Empty handles are skipped, and children that are not options never match because their kind
    // is None. If two options hold the same value, the earlier one gives the title.
    if (option && option->isSelected(entry)) return option->title;
  }
  return std::string();
}

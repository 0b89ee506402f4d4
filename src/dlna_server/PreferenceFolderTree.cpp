/*
 * Builds a tree of four levels from the constant tables below: a Preferences folder, a folder for
 * each preference, an option for each value and a set action under each option.
 * BuildPreferencesFolder chooses the tables by medium and works from the top down, because a child
 * needs its parent's id for parentObjectId and an option's own id starts with its folder's. Links
 * down are handles in children; links up are ids, resolved through the ContainerTable. A folder or
 * option enters that table once its children are attached.
 */
#include "dlna_server/PreferenceFolderTree.h"

#include <fmt/format.h>

#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "dlna_server/ContainerTree.h"

namespace {

// The value goes into the node's optionValue and, outside the resolution kinds, into its id as
// well, so two options of one list must differ in value, and changing a value changes the id.
struct PreferenceOptionDescription {
  std::string_view title;
  int32_t value;
};

constexpr PreferenceOptionDescription kOnOffOptions[] = {{"Enabled", 1}, {"Disabled", 0}};
constexpr PreferenceOptionDescription kQualityOptions[] = {{"Highest", 99}, {"High", 74}, {"Medium", 49}, {"Low", 24}};
constexpr PreferenceOptionDescription kSubtitleSizeOptions[] = {
    {"Tiny", 60}, {"Small", 80}, {"Normal", 100}, {"Large", 160}, {"Huge", 250}};
constexpr PreferenceOptionDescription kAudioBoostOptions[] = {
    {"None", 100}, {"Small", 150}, {"Large", 200}, {"Huge", 250}};
constexpr PreferenceOptionDescription kMusicBitrateOptions[] = {{"320kbps", 320}, {"256kbps", 256}, {"224kbps", 224},
                                                                {"192kbps", 192}, {"160kbps", 160}, {"128kbps", 128},
                                                                {"96kbps", 96},   {"64kbps", 64}};
// Titled "<height>p" and named by the full size when built.
constexpr int32_t kResolutionHeights[] = {1080, 720, 480, 320, 240};

// The views and the span own nothing: a row must point at literals and arrays that last as long as
// the program, as the constexpr ones here do.
struct PreferenceDescription {
  std::string_view title;
  std::string_view id;
  PreferenceOptionKind kind;
  // Empty for the resolution kinds, whose options are kResolutionHeights.
  std::span<const PreferenceOptionDescription> options;
};

// The ids are fixed text, so a folder keeps its object id from run to run. Each must be unique,
// since it is the key in the ContainerTable and the start of its options' ids.
constexpr PreferenceDescription kVideoPreferences[] = {
    {"Direct Play", "2b34ec14-d674-4421-a8e6-f393af4e54ce", PreferenceOptionKind::DirectPlay, kOnOffOptions},
    {"Direct Stream", "20511860-52b5-42d2-87b8-f3fbf327bf73", PreferenceOptionKind::DirectStream, kOnOffOptions},
    {"Local Resolution", "1bcb51e3-0846-4d88-9960-9b78e2a53f7c", PreferenceOptionKind::LocalResolution, {}},
    {"Local Video Quality", "52557847-e9d7-49f6-b9fa-e6b54923190d", PreferenceOptionKind::LocalVideoQuality,
     kQualityOptions},
    {"Remote Resolution", "20601bf7-4e3e-4ce1-b23a-bf2a6e733604", PreferenceOptionKind::RemoteResolution, {}},
    {"Remote Video Quality", "68d268a3-4f11-4d40-a738-b456c69e7737", PreferenceOptionKind::RemoteVideoQuality,
     kQualityOptions},
    {"Online Resolution", "ae5f8ee8-bb0c-4b77-899f-728fa3929640", PreferenceOptionKind::OnlineResolution, {}},
    {"Online Video Quality", "e662010b-3afe-4695-a60d-0a5a7ed35892", PreferenceOptionKind::OnlineVideoQuality,
     kQualityOptions},
    {"Subtitle Size", "c3588f27-26cb-4b2d-8cd9-453fd3fa12ce", PreferenceOptionKind::SubtitleSize, kSubtitleSizeOptions},
    {"Audio Boost", "8fc57947-ba5c-4efe-b550-e88b0ac9a17e", PreferenceOptionKind::AudioBoost, kAudioBoostOptions},
};

constexpr PreferenceDescription kMusicPreferences[] = {
    {"Music Transcode Bitrate", "88d79be9-9512-4109-9619-b75b0352def8", PreferenceOptionKind::MusicBitrate,
     kMusicBitrateOptions},
};

struct PreferencesFolderDescription {
  MappingFilterKind media;
  std::string_view id;
  std::span<const PreferenceDescription> preferences;
};

constexpr PreferencesFolderDescription kPreferencesFolders[] = {
    {MappingFilterKind::Video, "f0ab4250-3f5c-49a6-a9eb-c4ca01b9faec", kVideoPreferences},
    {MappingFilterKind::Music, "d3611e72-8a03-424c-90fd-7dea335ecf7d", kMusicPreferences},
};

// These kinds carry an empty options span. A further resolution kind has to be added here too, or
// its folder would be built from that span and have no options.
bool IsResolutionOptionKind(PreferenceOptionKind kind) {
  return kind == PreferenceOptionKind::LocalResolution || kind == PreferenceOptionKind::RemoteResolution ||
         kind == PreferenceOptionKind::OnlineResolution;
}

// Links upward by id alone, so a child keeps no handle to its parent and no ownership cycle
// arises. Attaching the node to the parent's children and adding it to the table are left to the
// caller.
std::shared_ptr<TarnContainerMapping> MakePreferenceNode(std::string title, std::string id, uint32_t flags,
                                                         const std::string& parentId) {
  auto node = std::make_shared<TarnContainerMapping>();
  node->title = std::move(title);
  node->id = std::move(id);
  node->flags = flags;
  node->parentObjectId = parentId;
  return node;
}

// One option of `folder` with its set action; `idSuffix` names the value in
// the option's id.
TarnContainerMappingHandle BuildPreferenceOptionNode(ContainerTable& table, const TarnContainerMapping& folder,
                                                     PreferenceOptionKind kind, std::string title, int32_t value,
                                                     std::string_view idSuffix) {
  // "Enabled" under "Direct Play" becomes "2b34ec14-d674-4421-a8e6-f393af4e54ce_1", and its set
  // action the same with "_Set" at the end.
  auto option = MakePreferenceNode(std::move(title), fmt::format("{}_{}", folder.id, idSuffix),
                                   MappingFlags::Static | MappingFlags::PreferenceOption, folder.id);
  option->optionKind = kind;
  option->optionValue = value;
  // The set action is given no kind or value here: they are found through its parentObjectId,
  // which names the option.
  option->children.push_back(MakePreferenceNode("Success", option->id + "_Set",
                                                MappingFlags::Static | MappingFlags::PreferenceSet, option->id));
  table.add(option->id, option);
  return option;
}

TarnContainerMappingHandle BuildPreferenceFolderNode(ContainerTable& table, const PreferenceDescription& description,
                                                     const std::string& parentId) {
  auto folder = MakePreferenceNode(std::string(description.title), std::string(description.id),
                                   MappingFlags::Static | MappingFlags::PreferenceFolder, parentId);
  if (IsResolutionOptionKind(description.kind)) {
    for (const int32_t height : kResolutionHeights) {
      // Title and value come from the height, the id from the full size: 1080 gives the title
      // "1080p" and the value 1080, with the text of ResolutionForHeight(1080) as suffix.
      folder->children.push_back(BuildPreferenceOptionNode(table, *folder, description.kind, fmt::format("{}p", height),
                                                           height, ResolutionForHeight(height).toString()));
    }
  } else {
    for (const PreferenceOptionDescription& option : description.options) {
      folder->children.push_back(BuildPreferenceOptionNode(table, *folder, description.kind, std::string(option.title),
                                                           option.value, std::to_string(option.value)));
    }
  }
  table.add(folder->id, folder);
  return folder;
}

}  // namespace

TarnContainerMappingHandle BuildPreferencesFolder(ContainerTable& table, MappingFilterKind media,
                                                  const std::string& parentId) {
  for (const PreferencesFolderDescription& description : kPreferencesFolders) {
    if (description.media != media) continue;
    auto preferences = MakePreferenceNode("Preferences", std::string(description.id), MappingFlags::Static, parentId);
    for (const PreferenceDescription& preference : description.preferences) {
      preferences->children.push_back(BuildPreferenceFolderNode(table, preference, preferences->id));
    }
    table.add(preferences->id, preferences);
    return preferences;
  }
  // No row has this medium, so nothing was built or added to the table.
  return nullptr;
}

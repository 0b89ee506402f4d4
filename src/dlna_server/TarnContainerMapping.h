// What a DLNA object id stands for: a node of the fixed container tree, or a
// node made for one row of the object-id database.
//
// A static node is shown as a folder with its own id and title and lists its
// children; a dynamic node names a main-server path and the server it is
// fetched from, and browsing it lists the converted elements of that path
// that its filter keeps. Preference nodes show and change one per-client
// preference: a folder per preference, an option per value, and under each
// option a set action that stores the value when a renderer opens it.
//
// Threading: nodes are built, then shared read-only through
// TarnContainerMappingHandle; nothing changes a node once it is shared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/media/Resolution.h"
#include "server_client/ServerConnection.h"

struct ClientPreferences;
class TarnMappingFilter;

// Bits of TarnContainerMapping::flags.
namespace MappingFlags {
// Shown as a folder; without it the node is dynamic.
inline constexpr uint32_t Static = 0x1;
// A static child with this bit lists its own children in its place instead of
// being shown as a folder. The tree's dynamic nodes carry it too, to no effect.
inline constexpr uint32_t Inline = 0x2;
// The listing of tarnPath is a list of sections: each kept element with a key
// is listed in turn at its key followed by keySuffix.
inline constexpr uint32_t ExpandSections = 0x4;
// The folder of one per-client preference; its title shows the current value.
inline constexpr uint32_t PreferenceFolder = 0x8;
// One value of a preference; its title is marked when it is the current value.
inline constexpr uint32_t PreferenceOption = 0x10;
// Under an option: opening it stores the option's value.
inline constexpr uint32_t PreferenceSet = 0x20;
// Server entries owned by the account are left out of the listing.
inline constexpr uint32_t NotOwnedOnly = 0x40;
// Server entries not owned by the account are left out of the listing.
inline constexpr uint32_t OwnedOnly = 0x80;
// Shown only while the preference TarnOnlineToken is not empty.
inline constexpr uint32_t RequiresOnlineToken = 0x100;
// tarnPath lists servers: the "/library/sections" of each listed server other
// than the local one is listed.
inline constexpr uint32_t PerServerSections = 0x200;
// Made from an object-id database row; never in the fixed tree.
inline constexpr uint32_t FromDatabase = 0x20000000;
}  // namespace MappingFlags

// The per-client preference field an option node reads and writes.
enum class PreferenceOptionKind : int32_t {
  None = 0,
  DirectPlay = 1,
  DirectStream = 2,
  LocalResolution = 3,
  RemoteResolution = 4,
  OnlineResolution = 5,
  LocalVideoQuality = 6,
  RemoteVideoQuality = 7,
  OnlineVideoQuality = 8,
  SubtitleSize = 9,
  AudioBoost = 10,
  MusicBitrate = 11,
};

struct TarnContainerMapping;
using TarnContainerMappingHandle = std::shared_ptr<const TarnContainerMapping>;

struct TarnContainerMapping {
  // Shown for a static node.
  std::string title;
  // The node's object id, also the parent id of the objects listed under it.
  std::string id;
  // MappingFlags bits.
  uint32_t flags = 0;
  // A static node's children, in display order.
  std::vector<TarnContainerMappingHandle> children;
  // Option nodes only: the field and the value the option stands for.
  PreferenceOptionKind optionKind = PreferenceOptionKind::None;
  int32_t optionValue = 0;

  // The fields of an object-id database row (with its two servers).
  std::string parentObjectId;
  // Main-server path (or key URL) the node lists or denotes.
  std::string tarnPath;
  // Main-server path of the parent listing.
  std::string tarnParentPath;
  // Server of the parent listing.
  ServerConnection parentServer;
  // Part index of a multi-part item.
  int32_t part = 0;
  // Server on which tarnPath is fetched.
  ServerConnection server;

  // Appended to each section key when sections are expanded.
  std::string keySuffix;
  // Which listed elements belong under the node; empty keeps all.
  std::shared_ptr<const TarnMappingFilter> filter;

  bool hasFlag(uint32_t flag) const { return (flags & flag) != 0; }

  // Whether this option is the current value of `entry`: DirectPlay and
  // DirectStream compare with (optionValue != 0), resolutions compare their
  // height with optionValue, the other kinds compare the number. False for
  // PreferenceOptionKind::None and any unknown kind.
  bool isSelected(const ClientPreferences& entry) const;
  // Stores this option's value into `entry` (a resolution as
  // ResolutionForHeight(optionValue)); does nothing for None or an unknown
  // kind.
  void apply(ClientPreferences& entry) const;
};

// The standard size of a resolution option's height: 1080, 720, 480, 320 and
// 240 give 1920x1080, 1280x720, 720x480, 480x320 and 320x240. Any other
// height logs "Unrecognized resolution preference <h>" at WARN and gives
// 1280x720.
Resolution ResolutionForHeight(int32_t height);

// The title of the first child of `folder` that isSelected(entry), or "".
std::string SelectedOptionTitle(const TarnContainerMapping& folder, const ClientPreferences& entry);
